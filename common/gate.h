// The start of both programs: the command tail split into arguments, and the
// access-code gate that every start must pass.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/short_string.h"

namespace film {

// Length of every access code.
inline constexpr std::size_t kAccessCodeLength = 10;
using AccessCode = std::array<std::uint8_t, kAccessCodeLength>;

// The arguments of a command tail: maximal runs of bytes above 0x20; every
// byte of 0x20 or below separates, with no quoting or escaping. Each argument
// keeps its first 255 bytes. At most kMaxArguments are kept; `count` goes on
// counting beyond that.
struct Arguments {
  static constexpr std::size_t kMaxArguments = 16;
  std::size_t count = 0;
  std::array<ShortString<255>, kMaxArguments> words{};
};

[[nodiscard]] Arguments SplitCommandTail(std::string_view tail);

// True when `argument` is exactly `code`: the same length and the same raw
// bytes, with no case folding.
[[nodiscard]] bool MatchesAccessCode(const ShortString<255>& argument,
                                     const AccessCode& code);

}  // namespace film
