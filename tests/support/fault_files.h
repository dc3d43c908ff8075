// A files::System for fault sweeps: every call forwarded to another System
// (the host's by default), counted and named; call `failAt` (from 1)
// answers `error` without being made, and with `dead` so does every later
// one, as after a kill at that call. A full disk (ENOSPC) is a write that
// stores nothing. Closing still gives the descriptor up when it is failed.
// `before`, when set, runs before each call is made (and before its fault):
// what another program does meanwhile, or a look at the files then.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace film::test {

class FaultFiles final : public files::System {
 public:
  explicit FaultFiles(files::System& inner = files::HostSystem()) : inner_(inner) {}

  std::size_t calls = 0;
  std::size_t failAt = 0;
  int error = EIO;
  bool dead = false;
  // Exchanges answer EINVAL, as where the file system cannot exchange names.
  bool canExchange = true;
  // Renames that may not replace (RENAME_NOREPLACE) answer EINVAL, as where
  // the file system cannot refuse to replace by itself.
  bool canRefuseReplacing = true;
  // Every change of a mode or a group answers this errno (0: none), as on
  // a file system that cannot hold permissions (EPERM on FAT, ENOSYS on a
  // FAT stick through FUSE, EOPNOTSUPP).
  int permissionsError = 0;
  std::vector<std::string> names;  // what each call was, in order
  // Called with the call's number (from 1) and name.
  std::function<void(std::size_t call, const std::string& name)> before;

  // Forgets the count and the faults.
  void Reset() {
    calls = 0;
    failAt = 0;
    dead = false;
    names.clear();
  }

  int OpenAt(int folder, const char* name, int flags, mode_t mode) override {
    return Fails("open") ? -error : inner_.OpenAt(folder, name, flags, mode);
  }
  long long Read(int fd, void* buffer, std::size_t size) override {
    return Fails("read") ? -error : inner_.Read(fd, buffer, size);
  }
  long long Write(int fd, const void* data, std::size_t size) override {
    if (Fails("write")) return error == ENOSPC ? 0 : -error;
    return inner_.Write(fd, data, size);
  }
  long long Seek(int fd, long long offset) override {
    return Fails("seek") ? -error : inner_.Seek(fd, offset);
  }
  int Sync(int fd) override { return Fails("sync") ? -error : inner_.Sync(fd); }
  int Stat(int fd, struct stat& info) override {
    return Fails("stat") ? -error : inner_.Stat(fd, info);
  }
  int StatAt(int folder, const char* name, struct stat& info) override {
    return Fails("statat") ? -error : inner_.StatAt(folder, name, info);
  }
  int FileSystemType(int fd, unsigned long& type) override {
    return Fails("statfs") ? -error : inner_.FileSystemType(fd, type);
  }
  int ChangeMode(int fd, mode_t mode) override {
    if (Fails("chmod")) return -error;
    return permissionsError != 0 ? -permissionsError : inner_.ChangeMode(fd, mode);
  }
  int ChangeGroup(int fd, gid_t group) override {
    if (Fails("chown")) return -error;
    return permissionsError != 0 ? -permissionsError : inner_.ChangeGroup(fd, group);
  }
  int RenameAt(int fromFolder, const char* from, int toFolder, const char* to,
               unsigned flags) override {
    if (Fails("rename")) return -error;
    if (!canExchange && (flags & RENAME_EXCHANGE) != 0) return -EINVAL;
    if (!canRefuseReplacing && (flags & RENAME_NOREPLACE) != 0) return -EINVAL;
    return inner_.RenameAt(fromFolder, from, toFolder, to, flags);
  }
  int RemoveAt(int folder, const char* name, int flags) override {
    return Fails("remove") ? -error : inner_.RemoveAt(folder, name, flags);
  }
  int MakeFolderAt(int folder, const char* name, mode_t mode) override {
    return Fails("mkdir") ? -error : inner_.MakeFolderAt(folder, name, mode);
  }
  int ReadLinkAt(int folder, const char* name, std::string& text) override {
    return Fails("readlink") ? -error : inner_.ReadLinkAt(folder, name, text);
  }
  int List(int folder, std::vector<std::string>& found) override {
    return Fails("list") ? -error : inner_.List(folder, found);
  }
  int Lock(int fd, int operation) override {
    return Fails("lock") ? -error : inner_.Lock(fd, operation);
  }
  int Duplicate(int fd) override { return Fails("dup") ? -error : inner_.Duplicate(fd); }
  int Close(int fd) override {
    const int r = inner_.Close(fd);
    return Fails("close") ? -error : r;
  }
  std::uint32_t RandomTag() override { return inner_.RandomTag(); }
  uid_t User() override { return inner_.User(); }
  gid_t Group() override { return inner_.Group(); }
  mode_t Umask() override { return inner_.Umask(); }

 private:
  bool Fails(const char* name) {
    ++calls;
    names.emplace_back(name);
    if (before) before(calls, names.back());
    return failAt != 0 && calls >= failAt && (calls == failAt || dead);
  }
  files::System& inner_;
};

// Runs `step` once for every call that `counter` counted in a clean run,
// with a fresh FaultFiles that fails that call (with `kill`, that call and
// every later one), under a trace that names the call; stops after the
// first step in which a test failed.
template <typename Step>
void SweepCalls(const FaultFiles& counter, bool kill, Step step) {
  for (std::size_t at = 1; at <= counter.calls; ++at) {
    SCOPED_TRACE("call " + std::to_string(at) + " (" + counter.names[at - 1] + ")");
    FaultFiles faulty;
    faulty.failAt = at;
    faulty.dead = kill;
    step(faulty);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace film::test
