// The owner check, with the file systems that store no owners.
#include "platform/owners.h"

#include <array>

namespace film {
namespace {

// fstatfs's f_type of the file systems that may store no owners.
constexpr unsigned long kMsdosMagic = 0x4d44;      // FAT: vfat, msdos
constexpr unsigned long kExfatMagic = 0x2011BAB0;  // exFAT
constexpr unsigned long kNtfsMagic = 0x5346544e;   // NTFS (the older kernel driver)
constexpr unsigned long kNtfs3Magic = 0x7366746e;  // NTFS (ntfs3)
constexpr unsigned long kFuseMagic = 0x65735546;   // FUSE: exfat-fuse, ntfs-3g, fusefat, ...
constexpr std::array kOwnerless = {kMsdosMagic, kExfatMagic, kNtfsMagic, kNtfs3Magic,
                                   kFuseMagic};

}  // namespace

bool MayStoreNoOwners(unsigned long type) {
  for (const unsigned long ownerless : kOwnerless) {
    if (type == ownerless) return true;
  }
  return false;
}

bool CountsAsOwn(const struct stat& entry, const struct stat& parent, unsigned long type,
                 uid_t user) {
  if (entry.st_uid == user) return true;
  return MayStoreNoOwners(type) && entry.st_uid == parent.st_uid;
}

}  // namespace film
