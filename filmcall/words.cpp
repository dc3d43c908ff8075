// The pieces of filmcall's messages.
#include "filmcall/words.h"

#include <pwd.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/folder.h"

namespace film::call {

// Turns names, user ids, counts and errno values into text for messages, keeping no state between
// calls. Visible walks the bytes, has DecodeUtf8 read everything from 0x80 up, asks Steers whether
// the character may pass and lets AppendEscape spell out what may not; ShellQuoted puts its quotes
// around that result. UserName falls back on the bare uid when the lookup fails, finds nobody or
// needs more than its 4096 byte buffer, and ReadProblem uses it to name the owner of a foreign
// link.
std::string UserName(unsigned long uid) {
  std::vector<char> buffer(4096);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(),
                   buffer.size(), &found) == 0 &&
      found != nullptr) {
    return std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
  }
  return "uid " + std::to_string(uid);
}

namespace {

// The code point of the UTF-8 sequence at the start of `text` and its
// length; length 0 when the bytes there are no valid, shortest sequence.
struct Decoded {
  char32_t point = 0;
  std::size_t length = 0;
};

Decoded DecodeUtf8(std::string_view text) {
  // Past the end this gives 0, which is no continuation byte, so a sequence cut short is refused
  // without reading beyond `text`.
  const auto at = [&](std::size_t k) {
    return k < text.size() ? static_cast<unsigned char>(text[k]) : 0U;
  };
  const unsigned first = at(0);
  std::size_t length = 0;
  char32_t point = 0;
  // 0xC0 and 0xC1 could only begin overlong forms, and 0xF5 and above lie beyond Unicode, so they
  // fall through to the invalid case like a stray continuation byte.
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
    point = first & 0x1FU;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    point = first & 0x0FU;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    point = first & 0x07U;
  } else {
    return {};
  }
  for (std::size_t k = 1; k < length; ++k) {
    if ((at(k) & 0xC0U) != 0x80U) return {};
    // Each further byte adds six bits: E2 80 AE goes from 0x2 to 0x80 to 0x202E.
    point = (point << 6U) | (at(k) & 0x3FU);
  }
  // Indexed by length, the least code point that needs that many bytes: E0 80 80 decodes to 0,
  // below 0x800, and is refused as overlong.
  constexpr std::array<char32_t, 5> kLeast = {0, 0, 0x80, 0x800, 0x10000};
  if (point < kLeast[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
    return {};
  }
  return {point, length};
}

// Whether the character `point` could steer a terminal or turn a line
// around: a C1 control character, or a mark, embedding, override or
// isolate of the text's direction.
bool Steers(char32_t point) {
  return (point >= 0x80 && point <= 0x9F) || point == 0x061C || point == 0x200E ||
         point == 0x200F || (point >= 0x202A && point <= 0x202E) ||
         (point >= 0x2066 && point <= 0x2069);
}

void AppendEscape(std::string& shown, char kind, unsigned value, int digits) {
  constexpr std::string_view kHex = "0123456789abcdef";
  shown += '\\';
  shown += kind;
  // Goes from the highest digit down: 0x1b with two digits gives 1, then b. Higher digits would be
  // dropped.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) shown += kHex[(value >> shift) & 0xFU];
}

}  // namespace

std::string Visible(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (byte < 0x20 || byte == 0x7F) {
        AppendEscape(shown, 'x', byte, 2);
      } else {
        shown += static_cast<char>(byte);
      }
      ++i;
      continue;
    }
    const Decoded decoded = DecodeUtf8(text.substr(i));
    if (decoded.length == 0) {
      AppendEscape(shown, 'x', byte, 2);
      // Only one byte is skipped, so a valid character right after a bad byte survives: C3 41 is
      // shown as \xc3A.
      ++i;
    } else if (Steers(decoded.point)) {
      AppendEscape(shown, 'u', static_cast<unsigned>(decoded.point), 4);
      i += decoded.length;
    } else {
      shown.append(text.substr(i, decoded.length));
      i += decoded.length;
    }
  }
  return shown;
}

std::string ShellQuoted(std::string_view text) {
  std::string quoted = "'";
  for (const char c : Visible(text)) {
    if (c == '\'') {
      // Closes the quoted part, adds an escaped quote and opens a new part, as nothing can be
      // escaped inside single quotes.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string FolderNamed(std::string_view directory) {
  constexpr std::string_view kThisFolder = "this folder";
  return std::string(directory == "." ? kThisFolder : directory);
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The last name gets " and " even when there are only two; a single name stands alone and an
    // empty list gives "".
    if (i > 0) joined += i + 1 == names.size() ? " and " : ", ";
    joined += names[i];
  }
  return joined;
}

std::string Is(std::size_t count) { return count == 1 ? " is" : " are"; }

std::string ReadProblem(const catalogue::FolderFile& file) {
  if (file.ForeignLink()) {
    return "it is a symbolic link of another user, " + UserName(file.LinkOwner()) +
           ", in a folder others may write, and such a link is never followed";
  }
  return std::strerror(file.Error());
}

// The view points into strerror's own storage, which a later call may overwrite, so copy the text
// to keep it.
std::string_view Strerror(int error) { return std::strerror(error); }

}  // namespace film::call
