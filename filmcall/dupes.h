// filmcall dupes: the entries that look like the same film. Titles meet
// when their title keys (catalogue/fold.h: case, accents and the German
// spellings folded, punctuation and spaces collapsed, a leading article or
// the trailing ", Der" form dropped) are equal; nothing less than an equal
// key counts, so "M" does not meet "M - Eine Stadt sucht einen Mörder".
//
// The year in a note (NoteYear) splits the entries of one title: when at
// most one year occurs among them, they are one group "likely the same".
// When several occur, the entries of each year (and those with no year)
// that are two or more are a group "likely the same" each, and the others
// of the title (each its year's only entry) are one group "same title,
// other years", after them; every entry is in one group at most.
//
// Memory: the first pass keeps only each entry's title key, its year and
// its number, for at most kDupesEntryLimit entries and kDupesKeyBytes of
// keys; past either, dupes stops with a message. The groups are then
// printed from further passes over the catalogue, each holding the texts of
// at most kDupesBatch entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/folder.h"
#include "filmcall/output_format.h"
#include "filmcall/reporter.h"
#include "lister/scramble.h"

namespace film::call {

using catalogue::CatalogueFolder;


inline constexpr std::size_t kDupesEntryLimit = 100000;
inline constexpr std::size_t kDupesKeyBytes = std::size_t{8} << 20;
inline constexpr std::size_t kDupesBatch = 1024;

enum class DupesKind : std::uint8_t { kLikelySame, kOtherYears };

// The title keys, years and numbers of a catalogue's entries, and the
// groups they make.
class DupesIndex {
 public:
  struct Group {
    DupesKind kind;
    std::size_t begin;  // its entries' numbers: Members()[begin, end)
    std::size_t end;
    std::uint32_t titleFirst;  // the first entry of its title
  };

  // Adds the next entry (numbered from 1 in the order added). False, with
  // nothing added, when the index is full (kDupesEntryLimit entries or
  // kDupesKeyBytes of keys).
  [[nodiscard]] bool Add(std::string_view title, std::string_view note);

  // Makes the groups of the entries added: the groups of one title
  // together, the titles in the order of their first entries, in a title
  // its "likely the same" groups in the order of their first entries and
  // then its "same title, other years" group (which may hold one entry, the
  // title's other groups before it); each group's entries in catalogue
  // order.
  void MakeGroups();

  [[nodiscard]] const std::vector<Group>& Groups() const { return groups_; }
  [[nodiscard]] const std::vector<std::uint32_t>& Members() const { return members_; }
  // The title key and the year (0: none) of entry `number` (from 1).
  [[nodiscard]] std::string_view Key(std::uint32_t number) const;
  [[nodiscard]] std::uint16_t Year(std::uint32_t number) const;
  [[nodiscard]] std::size_t Count() const { return records_.size(); }

 private:
  struct Record {
    std::uint32_t keyAt;
    std::uint16_t keyLength;
    std::uint16_t year;
  };
  void AddTitle(std::span<const std::uint32_t> title);

  std::string keys_;
  std::vector<Record> records_;
  std::vector<Group> groups_;
  std::vector<std::uint32_t> members_;
  std::string key_;  // room for the key being made
};

// dupes on `folder` with the line keys `keys`: the groups on
// report.Out(). As text: each group a line "likely the same:" or "same title,
// other years:" and one line per entry as find prints it, an empty line
// between groups, converted for `charset`; as JSON Lines, one object per
// entry of a group: {"group":G,"kind":"likely-same" or
// "other-years","entry":N,"title":"...","note":"...","year":Y or null}.
// Returns the status of Outcome::kDone when there is no group, of
// Outcome::kNo when there are some, or the status said through `report`
// when the catalogue cannot be read or compared or the output written.
[[nodiscard]] int DupesInFolder(const CatalogueFolder& folder, OutputFormat format,
                                const std::string& charset, LineKeys keys,
                                const Reporter& report);

}  // namespace film::call
