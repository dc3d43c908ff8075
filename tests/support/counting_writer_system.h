// A WriterSystem for fault sweeps over the catalogue writer: the real
// system calls, counted and named, one of which (or, as after a kill, it
// and every later one) answers an error without being made.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/writer.h"

namespace film::test {

// The real calls, counted; call `failAt` (from 1) answers `error` without
// being made, and with `dead` so does every later one.
class CountingSystem final : public catalogue::WriterSystem {
 public:
  std::size_t calls = 0;
  std::size_t failAt = 0;
  int error = EIO;
  bool dead = false;
  bool canExchange = true;
  std::vector<std::string> names;  // what each call was

  int CreateAt(int folder, const char* name) override {
    if (Fails("create")) return -error;
    return real_.CreateAt(folder, name);
  }
  long long Write(int fd, const char* data, std::size_t size) override {
    if (Fails("write")) return error == ENOSPC ? 0 : -error;
    return real_.Write(fd, data, size);
  }
  int Fsync(int fd) override { return Fails("fsync") ? -error : real_.Fsync(fd); }
  int Fchmod(int fd, mode_t mode) override {
    return Fails("fchmod") ? -error : real_.Fchmod(fd, mode);
  }
  int Close(int fd) override {
    // A failed close still closes the descriptor.
    const int r = real_.Close(fd);
    return Fails("close") ? -error : r;
  }
  int StatAt(int folder, const char* name, struct stat& info) override {
    return Fails("stat") ? -error : real_.StatAt(folder, name, info);
  }
  int Exchange(int folder, const char* a, const char* b) override {
    if (Fails("exchange")) return -error;
    return canExchange ? real_.Exchange(folder, a, b) : -EINVAL;
  }
  int Rename(int folder, const char* from, const char* to) override {
    return Fails("rename") ? -error : real_.Rename(folder, from, to);
  }
  int Unlink(int folder, const char* name) override {
    return Fails("unlink") ? -error : real_.Unlink(folder, name);
  }
  std::uint32_t RandomTag() override { return real_.RandomTag(); }

 private:
  bool Fails(const char* name) {
    ++calls;
    names.emplace_back(name);
    if (failAt != 0 && calls >= failAt && (calls == failAt || dead)) return true;
    return false;
  }
  WriterSystem& real_ = catalogue::PosixWriterSystem();
};

}  // namespace film::test
