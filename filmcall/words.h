// The small pieces every message of filmcall is made of: names shown so
// that they cannot steer the terminal, shell words, lists of names, users.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace film::catalogue {
class FolderFile;
}  // namespace film::catalogue

namespace film::call {

// `text` as it may reach a terminal: printable ASCII and every UTF-8
// character kept; what could steer a terminal or turn the text around
// shown as a visible escape: a control byte, DEL or a byte that is no valid
// UTF-8 as \xHH ("\x1b" for ESC), a C1 control character or a mark,
// embedding, override or isolate of the text's direction as \uHHHH
// ("\u202e"). Every name and text filmcall and filmcat echo is shown so.
[[nodiscard]] std::string Visible(std::string_view text);

// `text` as one word for a POSIX shell, for a command line a message
// offers to copy: always in single quotes, each ' in it as '\''
// ("it's" becomes 'it'\''s'), shown as Visible shows it. filmcall
// and filmcat quote every word so.
[[nodiscard]] std::string ShellQuoted(std::string_view text);

// The folder `directory` as a message names it: "this folder" for ".",
// else as given.
[[nodiscard]] std::string FolderNamed(std::string_view directory);

// The names joined as "a, b and c".
[[nodiscard]] std::string JoinNames(const std::vector<std::string>& names);

// "is" or "are" after `count` names (with the space before it).
[[nodiscard]] std::string Is(std::size_t count);

// The user's name and uid, "NAME (uid N)", or "uid N" when it has no name.
[[nodiscard]] std::string UserName(unsigned long uid);

// Why the catalogue file `file` could not be opened or read: that it is a
// symbolic link of another user in a folder others may write, which is
// never followed, or else the system's text for its error.
[[nodiscard]] std::string ReadProblem(const catalogue::FolderFile& file);

// The system's text for the errno value `error`.
[[nodiscard]] std::string_view Strerror(int error);

}  // namespace film::call
