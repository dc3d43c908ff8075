// Command-tail splitting and the access-code comparison.
#include "common/gate.h"

#include <algorithm>

namespace film {

Arguments SplitCommandTail(std::string_view tail) {
  Arguments args;
  std::size_t i = 0;
  while (i < tail.size()) {
    // The cast matters where char is signed: a byte such as 0x84 would be negative there and count
    // as a separator.
    if (static_cast<std::uint8_t>(tail[i]) <= 0x20) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < tail.size() && static_cast<std::uint8_t>(tail[i]) > 0x20) ++i;
    // A 17th argument is counted but not stored, so count can exceed the size of words.
    if (args.count < Arguments::kMaxArguments) {
      args.words[args.count].Assign(tail.substr(start, i - start));
    }
    ++args.count;
  }
  return args;
}

bool MatchesAccessCode(const ShortString<255>& argument,
                       const AccessCode& code) {
  return std::ranges::equal(argument.bytes(), code);
}

}  // namespace film
