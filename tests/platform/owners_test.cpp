// The owner check with file systems that store no owners: an entry of
// another owner counts as the user's own only there, and only when it shows
// the owner of the folder it lies in.
#include "platform/owners.h"

#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>

namespace film {
namespace {

constexpr unsigned long kExt4 = EXT4_SUPER_MAGIC;
constexpr unsigned long kTmpfs = TMPFS_MAGIC;
constexpr unsigned long kFat = MSDOS_SUPER_MAGIC;
constexpr unsigned long kExfat = 0x2011BAB0;
constexpr unsigned long kFuse = 0x65735546;
constexpr unsigned long kNtfs3 = 0x7366746e;

struct stat Owned(uid_t uid) {
  struct stat info {};
  info.st_uid = uid;
  return info;
}

TEST(Owners, TheFileSystemsThatMayStoreNoOwners) {
  for (const unsigned long type : {kFat, kExfat, kFuse, kNtfs3, 0x5346544eUL}) {
    EXPECT_TRUE(MayStoreNoOwners(type)) << std::hex << type;
  }
  for (const unsigned long type : {kExt4, kTmpfs, 0x9123683EUL /* btrfs */, 0UL}) {
    EXPECT_FALSE(MayStoreNoOwners(type)) << std::hex << type;
  }
}

TEST(Owners, AnEntryCountsAsOwnByItsOwnerOrWhereNoOwnersAreStoredByItsFolders) {
  constexpr uid_t kUser = 1000;
  struct Case {
    const char* name;
    uid_t entry;
    uid_t parent;
    unsigned long type;
    bool own;
  };
  const Case cases[] = {
      {"the user's own", kUser, 0, kExt4, true},
      {"the user's own on FAT", kUser, 0, kFat, true},
      {"another user's", 0, 0, kExt4, false},
      {"another user's on tmpfs, as its folder", 4242, 4242, kTmpfs, false},
      {"on FAT, as the mount shows all", 0, 0, kFat, true},
      {"on exFAT, as the mount shows all", 0, 0, kExfat, true},
      {"on NTFS, as the mount shows all", 0, 0, kNtfs3, true},
      {"on FUSE, as its folder (the mount's owner)", 0, 0, kFuse, true},
      {"on FUSE, another owner than its folder's", 4242, 0, kFuse, false},
      {"on FAT, another owner than its folder's", 4242, 0, kFat, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CountsAsOwn(Owned(c.entry), Owned(c.parent), c.type, kUser), c.own) << c.name;
  }
}

}  // namespace
}  // namespace film
