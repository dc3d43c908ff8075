// The title sort. The orders it must give on small catalogues (each in every
// input order where the order must not depend on it), the closing of the two
// input files, and a differential test against the passes done literally:
// neighbours tested and exchanged one pair at a time, the scan restarting
// after every exchange, the closing check of the first pair, two sweeps per
// pass. That literal form lives only here, as the reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "common/runtime.h"
#include "lister/text_file.h"
#include "lister/title_sort.h"
#include "tests/support/fault_platform.h"
#include "tests/support/memory_platform.h"

namespace film {
namespace {

using Op = FaultPlatform::Op;

// --- The reference: the passes exchange by exchange --------------------------

// Slots from 1; element 0 is unused.
struct Reference {
  std::vector<std::string> text{""};
  std::vector<int> index{0};

  [[nodiscard]] int N() const { return static_cast<int>(text.size()) - 1; }
  void Exchange(int j) {
    std::swap(text[j], text[j + 1]);
    std::swap(index[j], index[j + 1]);
  }
};

template <typename Test>
void Sweep(Reference& r, Test asks) {
  const int n = r.N();
  if (n >= 2) {
    int j = 1;
    for (;;) {
      if (asks(j)) {
        r.Exchange(j);
        j = 1;
      }
      if (j == n - 1) break;
      ++j;
    }
  }
  if (n >= 2 && asks(1)) r.Exchange(1);
}

template <typename Test>
void Pass(Reference& r, Test asks) {
  Sweep(r, asks);
  Sweep(r, asks);
}

unsigned Byte(const std::string& text, std::size_t at) {
  return static_cast<unsigned char>(text[at]);
}

void ReferenceFirstCharacterPass(Reference& r) {
  const auto first = [&](int j) { return r.text[j].empty() ? 0u : Byte(r.text[j], 0); };
  Pass(r, [&](int j) { return first(j) > first(j + 1); });
}

void ReferencePrepareKeys(Reference& r) {
  for (int n = 1; n <= r.N(); ++n) {
    std::string key = (r.text[n] + std::string(50, '#')).substr(0, 78);
    for (char& c : key) {
      const unsigned b = static_cast<unsigned char>(c);
      if (b >= 'a' && b <= 'z') c = static_cast<char>(b - 0x20);
      if (b == 0x84) c = '\x8E';
      if (b == 0x81) c = '\x9A';
      if (b == 0x94) c = '\x99';
    }
    r.text[n] = key;
  }
}

void ReferencePositionPass(Reference& r, std::size_t k) {
  Pass(r, [&](int j) {
    const std::string& a = r.text[j];
    const std::string& b = r.text[j + 1];
    return Byte(a, k - 1) == Byte(b, k - 1) && Byte(a, k) > Byte(b, k);
  });
}

void ReferenceOrder(Reference& r) {
  ReferenceFirstCharacterPass(r);
  ReferencePrepareKeys(r);
  for (std::size_t k = 1; k <= 45; ++k) ReferencePositionPass(r, k);
  for (std::size_t k = 1; k <= 5; ++k) ReferencePositionPass(r, k);
  for (int round = 0; round < 5; ++round) {
    for (std::size_t k = 1; k <= 3; ++k) ReferencePositionPass(r, k);
  }
}

Reference MakeReference(const std::vector<std::string>& texts) {
  Reference r;
  for (std::size_t n = 0; n < texts.size(); ++n) {
    r.text.push_back(texts[n].substr(0, 78));
    r.index.push_back(static_cast<int>(n + 1));
  }
  return r;
}

// --- The implementation, through OrderEntries closing two files --------------

struct Tables {
  std::vector<EntryText> table;
  std::vector<std::int16_t> index;
};

Tables MakeTables(const std::vector<std::string>& texts) {
  Tables t;
  for (std::size_t n = 0; n < texts.size(); ++n) {
    t.table.emplace_back(std::string_view(texts[n]));
    t.index.push_back(static_cast<std::int16_t>(n + 1));
  }
  return t;
}

// Runs OrderEntries on the texts with film1.inf and film2.inf open, closing
// them in its two steps as filmlist does, checks that the first step comes
// while the table still holds the texts and that both files are closed
// afterwards, and returns the entry numbers in order.
std::vector<int> Order(const std::vector<std::string>& texts,
                       std::vector<std::string>* keys = nullptr) {
  MemoryPlatform platform;
  platform.AddFile("film1.inf", "x");
  platform.AddFile("film2.inf", "y");
  TextFile film1(platform);
  TextFile film2(platform);
  EXPECT_EQ(film1.OpenForReading("film1.inf"), DosError::kNone);
  EXPECT_EQ(film2.OpenForReading("film2.inf"), DosError::kNone);
  Tables t = MakeTables(texts);
  OrderEntries(
      t.table, t.index,
      [&] {
        for (std::size_t n = 0; n < texts.size(); ++n) {
          EXPECT_EQ(t.table[n].view(), std::string_view(texts[n]).substr(0, 78))
              << "the first step came after the keys were made";
        }
        StopOnFailure(platform, film1.Close(), kCloseFilm1Location);
      },
      [&] {
        EXPECT_FALSE(film1.IsOpen()) << "the last step came before the first";
        (void)film2.Close();
      });
  EXPECT_EQ(platform.OpenHandleCount(), 0u);
  EXPECT_FALSE(film1.IsOpen());
  EXPECT_FALSE(film2.IsOpen());
  if (keys != nullptr) {
    keys->clear();
    for (const EntryText& key : t.table) keys->emplace_back(key.view());
  }
  return {t.index.begin(), t.index.end()};
}

// The texts in the order the entry numbers give.
std::vector<std::string> InOrder(const std::vector<std::string>& texts,
                                 const std::vector<int>& order) {
  std::vector<std::string> result;
  result.reserve(order.size());
  for (const int n : order) result.push_back(texts[static_cast<std::size_t>(n - 1)]);
  return result;
}

struct SortCase {
  const char* name;
  std::vector<std::string> texts;      // the input, in its first order
  std::vector<std::string> expected;   // the texts in listing order
  bool everyInputOrder;                // the order must not depend on the input's
};

TEST(TitleSort, GivesTheOrdersOfItsPasses) {
  const std::string same46 = std::string(46, 'M');
  const std::string same45 = std::string(45, 'M');
  const std::vector<SortCase> cases = {
      {"no entries", {}, {}, true},
      {"'Haar' before 'Dach'", {"Dach", "Haar"}, {"Haar", "Dach"}, true},
      {"the passes' own order of eight titles",
       {"Creme", "Alpen", "Blau", "Dach", "Haar", "Zorn", "Vase", "Post"},
       {"Blau", "Alpen", "Creme", "Haar", "Dach", "Vase", "Zorn", "Post"}, true},
      {"four titles that come out alphabetical",
       {"Apfel", "Birne", "Creme", "Dach"}, {"Apfel", "Birne", "Creme", "Dach"}, true},
      {"a small first letter stays behind a capital", {"apfel", "Birne"}, {"Birne", "apfel"}, true},
      {"a small letter sorts above 'Z' in the first pass", {"apfel", "Zorn"}, {"Zorn", "apfel"}, true},
      {"equal keys keep the first pass's order", {"abend", "Abend"}, {"Abend", "abend"}, true},
      {"small umlauts fold to capitals", {"\x94l", "\x99" "de"}, {"\x99" "de", "\x94l"}, true},
      {"'#' padding sorts below letters", {"Tage", "Tag"}, {"Tag", "Tage"}, true},
      {"a space sorts below the '#' padding", {"Am", "Am Meer"}, {"Am Meer", "Am"}, true},
      {"texts differing only in byte 47 keep their input order",
       {same46 + "Z", same46 + "A"}, {same46 + "Z", same46 + "A"}, false},
      {"texts differing first in byte 46 sort on it, folded",
       {same45 + "zM", same45 + "AM"}, {same45 + "AM", same45 + "zM"}, true},
      {"a small umlaut compares as its capital from position 2",
       {"B\x84r", "B\x8Er", "BZr"}, {"BZr", "B\x84r", "B\x8Er"}, false},
      {"0x82 keeps its own value", {"B\x82r", "B\x90r"}, {"B\x82r", "B\x90r"}, true},
      {"an empty text comes first and then sorts as '#' padding",
       {"A", "", "#"}, {"", "#", "A"}, true},
  };
  for (const SortCase& c : cases) {
    std::vector<std::size_t> perm(c.texts.size());
    std::iota(perm.begin(), perm.end(), 0);
    do {
      std::vector<std::string> input;
      input.reserve(perm.size());
      for (const std::size_t p : perm) input.push_back(c.texts[p]);
      EXPECT_EQ(InOrder(input, Order(input)), c.expected) << c.name;
    } while (c.everyInputOrder && std::next_permutation(perm.begin(), perm.end()));
  }
}

TEST(TitleSort, EqualTitlesKeepTheirEntryNumbersInOrder) {
  EXPECT_EQ(Order({"Die Insel", "Die Insel II", "Die Insel III", "Die Insel"}),
            (std::vector<int>{2, 3, 1, 4}));
}

TEST(TitleSort, KeysArePaddedCutAndFolded) {
  std::vector<std::string> keys;
  (void)Order({std::string(70, 'a'), "\x84\x81\x94\x82\xE1 z1#"}, &keys);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0], std::string(70, 'A') + std::string(8, '#'));
  EXPECT_EQ(keys[1], "\x8E\x9A\x99\x82\xE1 Z1#" + std::string(50, '#'));
}

// A stop in the first step ends the sort: the last step never comes.
TEST(TitleSort, ClosingFilm1StopsOnFailureAndClosingFilm2IsIgnored) {
  for (const int failingClose : {1, 2}) {
    MemoryPlatform memory;
    FaultPlatform platform(memory);
    memory.AddFile("film1.inf", "x");
    memory.AddFile("film2.inf", "y");
    platform.InjectFault({.op = Op::kClose,
                          .nth = static_cast<std::uint64_t>(failingClose),
                          .error = DosError::kDriveNotReady});
    TextFile film1(platform);
    TextFile film2(platform);
    ASSERT_EQ(film1.OpenForReading("film1.inf"), DosError::kNone);
    ASSERT_EQ(film2.OpenForReading("film2.inf"), DosError::kNone);
    Tables t = MakeTables({"Dach", "Haar"});
    const int status = RunProgram([&] {
      OrderEntries(
          t.table, t.index, [&] { StopOnFailure(platform, film1.Close(), kCloseFilm1Location); },
          [&] { (void)film2.Close(); });
    });
    if (failingClose == 1) {
      EXPECT_EQ(status, 152);
      EXPECT_EQ(memory.StdoutText(), "Runtime error 152 at 0002:0061.\r\n");
      EXPECT_EQ(kCloseFilm1Location, 0x0002'0061u);
      EXPECT_TRUE(film2.IsOpen());
    } else {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(memory.StdoutText(), "");
      EXPECT_EQ(t.index, (std::vector<std::int16_t>{2, 1}));
      EXPECT_EQ(memory.OpenHandleCount(), 0u);
    }
  }
}

// --- Differential test against the reference -----------------------------------

// Texts from few byte values, so that many bytes are equal: letters in both
// cases, the umlauts and their capitals, 0x82, "#" and the space; some short,
// some of 45 to 48 bytes that differ only near their ends.
std::string RandomText(std::mt19937& random) {
  static const std::string kAlphabet = "aAbBzZ #\x84\x8E\x81\x9A\x94\x99\x82";
  static const std::string kFew = "aAb";
  const auto pick = [&](const std::string& from) { return from[random() % from.size()]; };
  std::string text;
  switch (random() % 4) {
    case 0:
      for (std::size_t n = random() % 9; n > 0; --n) text += pick(kAlphabet);
      break;
    case 1:
      for (std::size_t n = random() % 5; n > 0; --n) text += pick(kFew);
      break;
    default: {
      text = std::string(42, 'M');
      for (std::size_t i = 0; i < 42; i += 1 + random() % 20) text[i] = pick(kFew);
      for (std::size_t n = 3 + random() % 4; n > 0; --n) text += pick(kAlphabet);
      break;
    }
  }
  return text;
}

TEST(TitleSort, OrdersAsThePassesDoneExchangeByExchange) {
  std::mt19937 random(20240611);
  for (int round = 0; round < 1500; ++round) {
    // Mostly up to 60 entries; every tenth table is larger, so that long
    // runs of equal bytes occur.
    const std::size_t n = round < 8         ? static_cast<std::size_t>(round)
                          : round % 10 == 0 ? 61 + random() % 140
                                            : random() % 61;
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < n; ++i) texts.push_back(RandomText(random));
    Reference reference = MakeReference(texts);
    ReferenceOrder(reference);
    std::vector<std::string> keys;
    const std::vector<int> order = Order(texts, &keys);
    ASSERT_EQ(order, std::vector<int>(reference.index.begin() + 1, reference.index.end()))
        << "round " << round << ", " << n << " entries";
    ASSERT_EQ(keys, std::vector<std::string>(reference.text.begin() + 1, reference.text.end()));
  }
}

TEST(TitleSort, EachPassAloneMatchesItsExchanges) {
  std::mt19937 random(99);
  for (int round = 0; round < 1500; ++round) {
    std::vector<std::string> texts;
    for (std::size_t i = random() % 40; i > 0; --i) texts.push_back(RandomText(random));
    Reference reference = MakeReference(texts);
    Tables t = MakeTables(texts);
    if (round % 3 == 0) {
      ReferenceFirstCharacterPass(reference);
      FirstCharacterPass(t.table, t.index);
    } else {
      const std::size_t k = 1 + random() % kLastPassPosition;
      ReferencePrepareKeys(reference);
      PrepareKeys(t.table);
      ReferencePositionPass(reference, k);
      PositionPass(t.table, t.index, k);
    }
    ASSERT_EQ(std::vector<int>(t.index.begin(), t.index.end()),
              std::vector<int>(reference.index.begin() + 1, reference.index.end()))
        << "round " << round;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      ASSERT_EQ(t.table[i].view(), reference.text[i + 1]) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace film
