// DOS names on a POSIX file system. The programs name files as DOS does:
// '\' (or '/') separates directories, and letter case does not matter. The
// host file system is case sensitive, and catalogues copied from DOS media
// carry upper-case names, so a name that does not exist exactly is matched,
// component by component, against the existing entries that differ from it
// only in ASCII letter case.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ascii.h"
#include "platform/platform.h"

namespace film {

// Where a DOS name leads on the host.
struct ResolvedName {
  // kNone, or kPathNotFound when a directory on the way does not exist (or
  // is not a directory).
  DosError error = DosError::kNone;
  // The host path to use: every existing component spelled as it is on disk,
  // the last component as given when nothing matches it.
  std::string path;
  // True when the last component names an existing entry (exactly or by a
  // case-insensitive match); a create then reuses that entry.
  bool exists = false;
};

// Resolves the DOS name `name` on the host, looking only (never changing
// anything). A name starting with a separator is taken from the root;
// any other name from `directory`, a host path that is used as it is ("" is
// the current directory, and then the result has no prefix). Empty components
// ("a\\b", a trailing '\') are dropped; "." and ".." are used as given. When
// the exact spelling of a component exists it is used; otherwise the entry of
// that directory that matches it ignoring ASCII case (the smallest in byte
// order when several do). A name made of separators only is the root; the
// empty name resolves to an empty path, which the host reports as missing.
[[nodiscard]] ResolvedName ResolveDosName(std::string_view directory,
                                          std::string_view name);

// The spelling ResolveDosName takes for the one-component `name` among
// `spellings`, the entries of one directory that equal it ignoring ASCII
// case: `name` itself when it is among them, else the smallest in byte
// order; nothing when there are none.
[[nodiscard]] std::optional<std::string> UsedSpelling(
    std::string_view name, std::span<const std::string> spellings);

// The entries of the directory open as `folder` (any descriptor of it, also
// O_PATH) that equal the one-component `name` ignoring ASCII letter case, in
// byte order; empty when there are none or the directory cannot be read.
// More than one means the directory holds several spellings of one name.
[[nodiscard]] std::vector<std::string> SpellingsAt(int folder, std::string_view name);

// The spelling on disk of `name` in the directory open as `folder`, chosen
// as ResolveDosName chooses (UsedSpelling over SpellingsAt); nothing when
// there is none.
[[nodiscard]] std::optional<std::string> OnDiskName(int folder, std::string_view name);

}  // namespace film
