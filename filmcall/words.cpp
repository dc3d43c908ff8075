// The pieces of filmcall's messages.
#include "filmcall/words.h"

#include <pwd.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/folder.h"

namespace film::call {

std::string Printable(std::string_view text) {
  std::string printable(text);
  for (char& c : printable) {
    if (c < 0x20 || c > 0x7E) c = '?';
  }
  return printable;
}

std::string Shown(std::string_view name) { return "'" + Printable(name) + "'"; }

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

std::string VisibleText(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const auto next = [&](std::size_t k) {
      return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0U;
    };
    if (byte < 0x20 || byte == 0x7F) {
      shown += '?';
    } else if (byte == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {
      shown += '?';  // a C1 control character
      ++i;
    } else if (byte == 0xD8 && next(1) == 0x9C) {
      shown += '?';  // the Arabic letter mark
      ++i;
    } else if (byte == 0xE2 && ((next(1) == 0x80 && (next(2) == 0x8E || next(2) == 0x8F ||
                                                     (next(2) >= 0xAA && next(2) <= 0xAE))) ||
                                (next(1) == 0x81 && next(2) >= 0xA6 && next(2) <= 0xA9))) {
      shown += '?';  // a mark, embedding, override or isolate of the text's direction
      i += 2;
    } else {
      shown += static_cast<char>(byte);
    }
  }
  return shown;
}

std::string ShellQuoted(std::string_view text) {
  std::string quoted = "'";
  for (const char c : VisibleText(text)) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) {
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

std::string_view Strerror(int error) { return std::strerror(error); }

}  // namespace film::call
