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

std::string ShellQuoted(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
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
