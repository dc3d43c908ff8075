// SHA-256 (FIPS 180-4), fed as a stream: the bytes are taken in pieces of
// any size, and only one 64-byte block is kept between them, so a digest of
// a file of any length takes the same memory. The backup's manifest and the
// manifest check take their digests here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace film::call {

class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  // Takes the next bytes of the message.
  void Update(std::span<const std::uint8_t> bytes);
  // The digest of every byte taken. Ends the message: the object starts a
  // new, empty message afterwards.
  [[nodiscard]] Digest Finish();

 private:
  void Compress(const std::uint8_t* block);

  std::array<std::uint32_t, 8> state_ = kInitialState;
  std::array<std::uint8_t, 64> block_{};
  std::size_t held_ = 0;        // bytes in block_
  std::uint64_t length_ = 0;    // bytes taken in all

  static constexpr std::array<std::uint32_t, 8> kInitialState = {
      0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
};

// The digest as 64 lower-case hexadecimal digits, as sha256sum prints it.
[[nodiscard]] std::string HexDigest(const Sha256::Digest& digest);

}  // namespace film::call
