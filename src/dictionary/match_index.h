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

// The children of one parent that continue with one symbol: `longer` of them from `begin`,
// those that add more than that symbol, ordered by their second symbol and newest first
// within it; then `singles` that add just the one, newest first.
struct FrozenGroup {
  std::uint32_t begin;
  std::uint16_t longer;
  std::uint16_t singles;
};

// A child as the frozen index holds it: all the search needs, without touching the table.
// Its own children's groups are [groups, groups + groupCount), or, when there is just one,
// `only` holds that group itself, saving the search two reads.
struct FrozenChild {
  std::uint16_t code;
  std::uint16_t length;
  std::uint16_t maxLiveLength;
  std::uint64_t ahead;  // the 8 bytes after the first two it adds, zero past its end
  std::uint32_t groups;
  std::uint16_t groupCount;
  std::uint8_t onlyFirst;  // the symbol of the one group
  FrozenGroup only;
};

struct FrozenIndex {
  bool built;
  FrozenChild children[kMaxEntries];
  // The second symbol each child adds (within a group's `longer` children), apart from the
  // records so that finding the ones to visit reads fewer lines.
  std::uint8_t childSecond[kMaxEntries];
  FrozenGroup groups[kMaxEntries];
  std::uint8_t groupFirst[kMaxEntries];  // the symbol of each group, apart for scanning
  // A root's groups by the symbol after it: the most searched of all, found directly.
  FrozenGroup rootGroups[kRootCount * 256];
  std::uint32_t groupsOf[kMaxEntries];  // per parent, while building
  std::uint16_t groupCountOf[kMaxEntries];
};

extern FrozenIndex frozenIndex;

// Lays out the frozen index; only for a full table. False if it was not built, and then the
// search goes on with the growing index.
bool freezeMatchIndex();

}  // namespace lzmw
