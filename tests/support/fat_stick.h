// A FAT file system on a USB-stick image, mounted by root through FUSE
// (fusefat) for every user (allow_other), as a stick mounted with a umask
// and no uid= is: every entry shows root as its owner, and the modes of the
// umask. For the tests of the programs and of filmcall on such a stick.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace film::test {

// A FAT image mounted through FUSE (fusefat) at a folder of its own, with
// the umask given; unmounted again when the object goes. Ready() is false,
// and Why() says why, without root, /dev/fuse or the tools.
class FatStick {
 public:
  explicit FatStick(const std::string& umask) {
    namespace fs = std::filesystem;
    if (::geteuid() != 0) {
      why_ = "mounting a FAT image needs root";
      return;
    }
    if (!fs::exists("/dev/fuse")) {
      why_ = "there is no /dev/fuse";
      return;
    }
    for (const char* tool : {"mkfs.vfat", "fusefat"}) {
      if (std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) != 0) {
        why_ = std::string(tool) + " is not installed (scripts/setup.sh installs it as root)";
        return;
      }
    }
    std::string pattern = (fs::temp_directory_path() / "film-fat-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      why_ = "no temporary folder";
      return;
    }
    base_ = pattern;
    fs::permissions(base_, fs::perms(0755));  // every user may reach the mount
    image_ = base_ / "stick.img";
    root_ = base_ / "mnt";
    fs::create_directory(root_);
    const std::string make = "mkfs.vfat -C " + image_.string() + " 8192 >/dev/null 2>&1";
    const std::string mount = "fusefat -o rw+,allow_other,umask=" + umask + " " +
                              image_.string() + " " + root_.string() + " >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0 || std::system(mount.c_str()) != 0) {
      why_ = "the FAT image could not be made or mounted";
      return;
    }
    mounted_ = true;
  }
  ~FatStick() {
    namespace fs = std::filesystem;
    if (mounted_) {
      (void)!std::system(("fusermount -u " + root_.string() + " >/dev/null 2>&1 || umount " +
                          root_.string() + " >/dev/null 2>&1")
                             .c_str());
    }
    std::error_code ignored;
    if (!base_.empty()) fs::remove_all(base_, ignored);
  }
  FatStick(const FatStick&) = delete;
  FatStick& operator=(const FatStick&) = delete;
  [[nodiscard]] bool Ready() const { return mounted_; }
  [[nodiscard]] const std::string& Why() const { return why_; }
  [[nodiscard]] const std::filesystem::path& Root() const { return root_; }

 private:
  std::filesystem::path base_;
  std::filesystem::path image_;
  std::filesystem::path root_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace film::test
