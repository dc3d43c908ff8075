// The title sort: the order in which the entries' lines appear in the
// listing. It is a fixed sequence of passes, not an alphabetical sort:
//
// 1. FirstCharacterPass: a stable sort of the entries on the first byte of
//    their first text as stored (before any case folding).
// 2. The caller's first step (filmlist closes film1.inf there, and stops on
//    failure).
// 3. PrepareKeys: each text becomes its key: 50 "#" appended, cut to 78
//    bytes, "a".."z" folded to capitals and 0x84, 0x81, 0x94 (small a, u, o
//    with diaeresis in code page 437) to 0x8E, 0x9A, 0x99.
// 4. 65 calls of PositionPass: k = 1 .. 45, then k = 1 .. 5, then five times
//    k = 1, 2, 3. PositionPass(k) stably sorts every maximal run of
//    neighbouring entries whose keys share the byte at position k (counted
//    from 1) on their byte at position k + 1; no entry leaves its run.
// 5. The caller's last step (filmlist closes film2.inf there, and ignores a
//    failure).
//
// Every pass moves the entry table and the entry index together. Slot n of
// either table is element n - 1 of its span; the spans passed in hold
// exactly the N entries to order. All bytes compare unsigned. The passes
// work on fixed-size tables (no heap) and take time about linear in N.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "common/short_string.h"

namespace film {

// Room in the entry table and the entry index: the entry limit plus the one
// entry that is read past it.
inline constexpr std::size_t kEntryLimit = 750;
inline constexpr std::size_t kEntrySlots = kEntryLimit + 1;

// A slot of the entry table: an entry's first text, later its key.
inline constexpr std::size_t kKeyLength = 78;
using EntryText = ShortString<kKeyLength>;

// Number of "#" appended to a text to make its key, and the last position a
// PositionPass may be given.
inline constexpr std::size_t kKeyPadding = 50;
inline constexpr std::size_t kLastPassPosition = 45;

// Code location reported when closing film1.inf fails.
inline constexpr std::uint32_t kCloseFilm1Location = 0x0002'0061;

// Stage 1. An empty text takes part with the byte 0.
void FirstCharacterPass(std::span<EntryText> table,
                        std::span<std::int16_t> index);

// Stage 3: turns every text into its key. Does not move any entry.
void PrepareKeys(std::span<EntryText> table);

// Stage 4, one pass: position `k` from 1 to kLastPassPosition, on keys made
// by PrepareKeys.
void PositionPass(std::span<EntryText> table, std::span<std::int16_t> index,
                  std::size_t k);

// All five stages in order, on `table` and `index` of equal length N (0 or 2
// to 750): `afterFirstPass` runs after stage 1, while `table` still holds the
// texts, and `afterLastPass` after the last pass. A step that stops the
// program ends the sort there. Afterwards `index` holds the listing order and
// `table` the keys in that order. The sort itself touches no file.
void OrderEntries(std::span<EntryText> table, std::span<std::int16_t> index,
                  const std::function<void()>& afterFirstPass,
                  const std::function<void()>& afterLastPass);

// The same five stages without any file: for tools that want the listing's
// order of a catalogue they read themselves. N from 0 to kEntrySlots.
void OrderTitles(std::span<EntryText> table, std::span<std::int16_t> index);

}  // namespace film
