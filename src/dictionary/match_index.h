// The search index beside the phrase tree. Each live child is filed under its parent and
// the first two symbols that follow the parent's phrase (kNoSymbol as the second when the
// child adds only one), newest first, so that a search visits only children that agree with
// the input that far. Once the table is full it never changes again, and the index is laid
// out anew in contiguous groups for the rest of the run.
#pragma once

#include <cstdint>

#include "dictionary/phrase_table.h"

namespace lzmw {

inline constexpr Symbol kNoSymbol = 256;

inline std::uint64_t matchKey(Code parent, Symbol first, Symbol second) {
  return (static_cast<std::uint64_t>(parent) << 17 | static_cast<std::uint64_t>(first) << 9 |
          static_cast<std::uint64_t>(second)) +
         1;
}

inline std::uint32_t matchSlotOf(std::uint64_t key) {
  return static_cast<std::uint32_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - kMatchIndexBits));
}

// Newest live child filed under the key, or kNoEntry; older ones follow nextMatchSibling.
inline Code newestMatchChild(std::uint64_t key) {
  for (std::uint32_t slot = matchSlotOf(key);; slot = (slot + 1) & (kMatchIndexSize - 1)) {
    const MatchSlot& s = dictionary.matchIndex[slot];
    if (s.key == key) return s.newestChild;
    if (s.key == 0) return kNoEntry;
  }
}

// Files a new live entry; addPhrase calls it.
void indexLiveChild(Code code);
void resetMatchIndex();

// A child as the frozen index holds it: what the search needs without touching the table.
struct FrozenChild {
  Code code;
  std::int32_t length;
  std::int32_t maxLiveLength;
  Symbol second;        // kNoSymbol for a child that adds one symbol
  std::uint64_t ahead;  // the 8 bytes after the first two it adds, zero past its end
};

// The children of one parent that continue with one symbol: [begin, singles) ordered by
// `second` and newest first within it, then [singles, end) those that add one symbol.
struct FrozenGroup {
  Symbol first;
  std::uint32_t begin;
  std::uint32_t singles;
  std::uint32_t end;
};

struct FrozenIndex {
  bool built;
  FrozenChild children[kMaxEntries];
  FrozenGroup groups[kMaxEntries];
  // The groups of parent p are [groupStart[p], groupStart[p + 1]), ordered by `first`; a
  // root's are also found directly, the root's own being the most searched of all.
  std::uint32_t groupStart[kMaxEntries + 1];
  std::int32_t rootGroup[kRootCount * 256];  // -1 where there is none
};

extern FrozenIndex frozenIndex;

// Lays out the frozen index; only for a full table. False if it was not built, and then the
// search goes on with the growing index.
bool freezeMatchIndex();

inline const FrozenGroup* frozenGroupOf(Code parent, Symbol first) {
  if (parent < kRootCount) {
    const std::int32_t g = frozenIndex.rootGroup[parent * 256 + first];
    return g < 0 ? nullptr : &frozenIndex.groups[g];
  }
  const FrozenGroup* from = frozenIndex.groups + frozenIndex.groupStart[parent];
  const FrozenGroup* to = frozenIndex.groups + frozenIndex.groupStart[parent + 1];
  for (const FrozenGroup* g = from; g != to; ++g) {
    if (g->first == first) return g;
    if (g->first > first) break;
  }
  return nullptr;
}

}  // namespace lzmw
