// Short strings: length-prefixed byte strings of at most 255 bytes, the form
// in which names, arguments and text lines travel. A declaration may give a
// smaller maximum; storing a longer text keeps its first bytes.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace film {

template <std::size_t Max>
class ShortString {
  static_assert(Max >= 1 && Max <= 255);

 public:
  static constexpr std::size_t kMax = Max;

  constexpr ShortString() = default;
  constexpr explicit ShortString(std::span<const std::uint8_t> bytes) {
    Assign(bytes);
  }
  constexpr explicit ShortString(std::string_view text) { Assign(text); }

  // Stores the first Max bytes of `bytes`.
  constexpr void Assign(std::span<const std::uint8_t> bytes) {
    length_ = static_cast<std::uint8_t>(std::min(bytes.size(), Max));
    std::copy_n(bytes.begin(), length_, bytes_.begin());
  }
  constexpr void Assign(std::string_view text) {
    length_ = static_cast<std::uint8_t>(std::min(text.size(), Max));
    for (std::size_t i = 0; i < length_; ++i) {
      bytes_[i] = static_cast<std::uint8_t>(text[i]);
    }
  }
  // Appends as many bytes of `bytes` as fit.
  constexpr void Append(std::span<const std::uint8_t> bytes) {
    const std::size_t n = std::min(bytes.size(), Max - length_);
    std::copy_n(bytes.begin(), n, bytes_.begin() + length_);
    length_ = static_cast<std::uint8_t>(length_ + n);
  }

  [[nodiscard]] constexpr std::size_t size() const { return length_; }
  [[nodiscard]] constexpr bool empty() const { return length_ == 0; }
  [[nodiscard]] constexpr std::uint8_t operator[](std::size_t i) const {
    return bytes_[i];
  }
  [[nodiscard]] constexpr std::uint8_t& operator[](std::size_t i) {
    return bytes_[i];
  }
  [[nodiscard]] constexpr std::span<const std::uint8_t> bytes() const {
    return {bytes_.data(), length_};
  }
  [[nodiscard]] std::string_view view() const {
    return {reinterpret_cast<const char*>(bytes_.data()), length_};
  }
  // The first `n` bytes as text (all of it when shorter).
  [[nodiscard]] std::string_view Prefix(std::size_t n) const {
    return view().substr(0, n);
  }

 private:
  std::uint8_t length_ = 0;
  std::array<std::uint8_t, Max> bytes_{};
};

}  // namespace film
