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

namespace {

// The length of what could steer a terminal or turn a line around at the
// start of `text` (a control byte, a C1 control character, a mark,
// embedding, override or isolate of the text's direction); 0 for anything
// else.
std::size_t SteeringLength(std::string_view text) {
  const auto at = [&](std::size_t k) {
    return k < text.size() ? static_cast<unsigned char>(text[k]) : 0U;
  };
  const unsigned first = at(0);
  if (first < 0x20 || first == 0x7F) return 1;
  const bool c1 = first == 0xC2 && at(1) >= 0x80 && at(1) <= 0x9F;
  const bool arabicMark = first == 0xD8 && at(1) == 0x9C;
  if (c1 || arabicMark) return 2;
  const bool marks = at(1) == 0x80 && (at(2) == 0x8E || at(2) == 0x8F ||
                                       (at(2) >= 0xAA && at(2) <= 0xAE));
  const bool isolates = at(1) == 0x81 && at(2) >= 0xA6 && at(2) <= 0xA9;
  return first == 0xE2 && (marks || isolates) ? 3 : 0;
}

}  // namespace

std::string VisibleText(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t steering = SteeringLength(text.substr(i)); steering != 0) {
      shown += '?';
      i += steering;
    } else {
      shown += text[i++];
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
