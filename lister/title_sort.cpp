// OrderEntries and its passes. Every pass is realised by its effect: the
// entries are not exchanged pair by pair but given a new order by stable
// sorts of ranges of a table of slot numbers, which is applied to the entry
// table and the entry index once at the end. The position passes read the
// key bytes from one column per position, so that a pass touches only the
// two columns it compares.
#include "lister/title_sort.h"

#include <algorithm>
#include <array>
#include <bitset>

namespace film {
namespace {

// Slot numbers (from 0) in their current order: element i names the slot
// whose entry now stands at position i.
using Order = std::array<std::uint16_t, kEntrySlots>;

// The key bytes at one position, by slot: column[slot].
using Column = std::array<std::uint8_t, kEntrySlots>;

// Ranges up to this length are sorted by insertion, longer ones by counting.
constexpr std::size_t kInsertionRangeMax = 24;

// Stably sorts order[first, last) on the byte byteOf(slot). A range already
// in order is left as it is.
template <typename ByteOf>
void StableSortRange(Order& order, std::size_t first, std::size_t last,
                     ByteOf byteOf) {
  bool sorted = true;
  for (std::size_t i = first + 1; i < last && sorted; ++i) {
    sorted = byteOf(order[i - 1]) <= byteOf(order[i]);
  }
  if (sorted) return;
  if (last - first <= kInsertionRangeMax) {
    for (std::size_t i = first + 1; i < last; ++i) {
      const std::uint16_t slot = order[i];
      std::size_t j = i;
      for (; j > first && byteOf(order[j - 1]) > byteOf(slot); --j) {
        order[j] = order[j - 1];
      }
      order[j] = slot;
    }
    return;
  }
  std::array<std::uint16_t, 257> start{};
  for (std::size_t i = first; i < last; ++i) ++start[byteOf(order[i]) + 1U];
  for (std::size_t b = 1; b < start.size(); ++b) {
    start[b] = static_cast<std::uint16_t>(start[b] + start[b - 1]);
  }
  Order sortedRange{};
  for (std::size_t i = first; i < last; ++i) {
    sortedRange[start[byteOf(order[i])]++] = order[i];
  }
  std::copy_n(sortedRange.begin(), last - first,
              order.begin() + static_cast<std::ptrdiff_t>(first));
}

std::size_t Count(std::span<EntryText> table, std::span<std::int16_t> index) {
  return std::min({table.size(), index.size(), kEntrySlots});
}

void Identity(Order& order, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint16_t>(i);
}

void FirstCharacterOrder(std::span<const EntryText> table, Order& order,
                         std::size_t n) {
  // An empty text shows the byte 0 here: what the first character of an
  // empty short string in zeroed static storage holds.
  StableSortRange(order, 0, n, [&](std::uint16_t slot) -> std::uint8_t {
    const EntryText& text = table[slot];
    return text.empty() ? 0 : text[0];
  });
}

void FillColumn(std::span<const EntryText> table, std::size_t position,
                Column& column) {
  for (std::size_t slot = 0; slot < table.size(); ++slot) {
    column[slot] = table[slot][position - 1];
  }
}

// One PositionPass on `order`, given the key bytes at positions k and k + 1:
// each maximal run of entries sharing the byte at k is stably sorted on the
// byte at k + 1 and keeps its place.
void PositionOrder(const Column& atK, const Column& atNext, Order& order,
                   std::size_t n) {
  std::size_t first = 0;
  while (first < n) {
    std::size_t last = first + 1;
    while (last < n && atK[order[last]] == atK[order[first]]) ++last;
    if (last - first > 1) {
      StableSortRange(order, first, last,
                      [&](std::uint16_t slot) { return atNext[slot]; });
    }
    first = last;
  }
}

// Puts the entry of slot order[i] into slot i, in both tables, following
// each cycle of the permutation with one saved entry.
void Apply(const Order& order, std::size_t n, std::span<EntryText> table,
           std::span<std::int16_t> index) {
  std::bitset<kEntrySlots> placed;
  for (std::size_t i = 0; i < n; ++i) {
    if (placed[i] || order[i] == i) continue;
    const EntryText savedText = table[i];
    const std::int16_t savedNumber = index[i];
    std::size_t j = i;
    for (;;) {
      placed[j] = true;
      const std::size_t source = order[j];
      if (source == i) {
        table[j] = savedText;
        index[j] = savedNumber;
        break;
      }
      table[j] = table[source];
      index[j] = index[source];
      j = source;
    }
  }
}

// The case folding of the keys, by byte value.
constexpr std::array<std::uint8_t, 256> kFold = [] {
  std::array<std::uint8_t, 256> fold{};
  for (std::size_t b = 0; b != fold.size(); ++b) {
    fold[b] = static_cast<std::uint8_t>(b >= 'a' && b <= 'z' ? b - 0x20 : b);
  }
  fold[0x84] = 0x8E;
  fold[0x81] = 0x9A;
  fold[0x94] = 0x99;
  return fold;
}();

// The positions of the 65 PositionPass calls, in order.
constexpr std::array<std::uint8_t, 65> kPassPositions = [] {
  std::array<std::uint8_t, 65> positions{};
  std::size_t n = 0;
  for (std::uint8_t k = 1; k <= kLastPassPosition; ++k) positions[n++] = k;
  for (std::uint8_t k = 1; k <= 5; ++k) positions[n++] = k;
  for (int round = 0; round < 5; ++round) {
    for (std::uint8_t k = 1; k <= 3; ++k) positions[n++] = k;
  }
  return positions;
}();

}  // namespace

void FirstCharacterPass(std::span<EntryText> table,
                        std::span<std::int16_t> index) {
  const std::size_t n = Count(table, index);
  Order order{};
  Identity(order, n);
  FirstCharacterOrder(table, order, n);
  Apply(order, n, table, index);
}

void PrepareKeys(std::span<EntryText> table) {
  static constexpr auto kPadding = [] {
    std::array<std::uint8_t, kKeyPadding> padding{};
    padding.fill('#');
    return padding;
  }();
  for (EntryText& text : table) {
    text.Append(kPadding);
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size; ++i) text[i] = kFold[text[i]];
  }
}

void PositionPass(std::span<EntryText> table, std::span<std::int16_t> index,
                  std::size_t k) {
  if (k < 1 || k > kLastPassPosition) return;
  const std::size_t n = Count(table, index);
  table = table.first(n);
  Column atK{};
  Column atNext{};
  FillColumn(table, k, atK);
  FillColumn(table, k + 1, atNext);
  Order order{};
  Identity(order, n);
  PositionOrder(atK, atNext, order, n);
  Apply(order, n, table, index);
}

void OrderEntries(std::span<EntryText> table, std::span<std::int16_t> index,
                  const std::function<void()>& afterFirstPass,
                  const std::function<void()>& afterLastPass) {
  // The key bytes at positions 1 to 46, by position: only these count.
  static std::array<Column, kLastPassPosition + 1> columns;
  const std::size_t n = Count(table, index);
  table = table.first(n);
  Order order{};
  Identity(order, n);
  FirstCharacterOrder(table, order, n);
  afterFirstPass();
  PrepareKeys(table);
  for (std::size_t position = 1; position <= columns.size(); ++position) {
    FillColumn(table, position, columns[position - 1]);
  }
  for (const std::uint8_t k : kPassPositions) {
    PositionOrder(columns[k - 1], columns[k], order, n);
  }
  Apply(order, n, table, index);
  afterLastPass();
}

void OrderTitles(std::span<EntryText> table, std::span<std::int16_t> index) {
  OrderEntries(table, index, [] {}, [] {});
}

}  // namespace film
