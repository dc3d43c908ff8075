// dupes' groups, in-process: the year rule splits the entries of one title
// into groups "likely the same" and one group "same title, other years",
// every entry in one group at most, a title's groups together.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "filmcall/dupes.h"

namespace film::call {
namespace {

// A group as a test names it: 'L' (likely the same) or 'O' (other years)
// and its entries' numbers.
using Named = std::pair<char, std::vector<std::uint32_t>>;

std::vector<Named> GroupsOf(const std::vector<std::pair<std::string, std::string>>& entries) {
  DupesIndex index;
  for (const auto& [title, note] : entries) EXPECT_TRUE(index.Add(title, note));
  index.MakeGroups();
  std::vector<Named> groups;
  for (const DupesIndex::Group& group : index.Groups()) {
    const auto members =
        std::span(index.Members()).subspan(group.begin, group.end - group.begin);
    groups.emplace_back(group.kind == DupesKind::kLikelySame ? 'L' : 'O',
                        std::vector<std::uint32_t>(members.begin(), members.end()));
  }
  return groups;
}

TEST(DupesGroups, EachEntryInOneGroupSplitByTheYearRule) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;
    std::vector<Named> groups;
  };
  const std::vector<Case> cases = {
      {"one year", {{"Das Boot", "1981"}, {"Boot, Das", "1981, Drama"}}, {{'L', {1, 2}}}},
      {"one year and none", {{"Das Boot", "1981"}, {"Das Boot", "Drama"}}, {{'L', {1, 2}}}},
      {"two years, one entry each",
       {{"Solaris", "1972"}, {"Solaris", "2002"}},
       {{'O', {1, 2}}}},
      {"a remake beside two of one year",
       {{"Das Boot", "1981"}, {"Das Boot", "2004"}, {"Das Boot", "1981"}},
       {{'L', {1, 3}}, {'O', {2}}}},
      {"two years of two each",
       {{"Solaris", "1972"}, {"Solaris", "2002"}, {"Solaris", "1972"}, {"Solaris", "2002"}},
       {{'L', {1, 3}}, {'L', {2, 4}}}},
      {"two without a year among two years",
       {{"M", "1931"}, {"M", ""}, {"M", "kein Jahr"}, {"M", "1951"}},
       {{'L', {2, 3}}, {'O', {1, 4}}}},
      {"a title's groups together, in the order of its first entry",
       {{"Das Boot", "1981"}, {"Stalker", "1979"}, {"Stalker", "1979"}, {"Das Boot", "1981"},
        {"Das Boot", "2004"}},
       {{'L', {1, 4}}, {'O', {5}}, {'L', {2, 3}}}},
      {"no two titles alike", {{"Alpha", "1990"}, {"Beta", "1990"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Named> groups = GroupsOf(c.entries);
    EXPECT_EQ(groups, c.groups);
    std::vector<std::uint32_t> all;
    for (const Named& group : groups) all.insert(all.end(), group.second.begin(), group.second.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "an entry in two groups";
  }
}

}  // namespace
}  // namespace film::call
