// The phrase table: up to 65536 phrases, each the concatenation of two phrases coded one
// after the other, kept both as a tree under their prefixes and as whole symbol arrays.
#pragma once

#include <cstdint>

namespace lzmw {

using Code = std::int32_t;
using Symbol = std::int32_t;

inline constexpr Code kNoEntry = -1;
inline constexpr Code kEndOfCodes = -1;
inline constexpr std::int32_t kRootCount = 256;
inline constexpr std::int32_t kMaxEntries = 65536;
// Read-ahead capacity of the compressor. No coded phrase is ever longer, so a longer entry
// can never be matched and no valid code stream names one.
inline constexpr std::int32_t kLookaheadCapacity = 5000;

struct PhraseEntry {
  Code parent;
  Code firstChild;
  Code nextSibling;
  Code suffixCode;
  Symbol* symbols;
  std::int32_t length;
  std::int32_t maxSubtreeLength;
  // Search index beside the tree, over "live" entries only (length at most
  // kLookaheadCapacity): the next older live child of the same parent whose phrase continues
  // with the same byte, and the longest live phrase in this subtree (0 if none).
  Code nextMatchSibling;
  std::int32_t maxLiveLength;
};

// One slot of the open-addressed index from (parent, next byte) to the newest live child.
struct MatchSlot {
  std::int32_t key;  // parent * 256 + byte, or -1 when the slot is empty
  Code newestChild;
};

inline constexpr std::int32_t kMatchIndexBits = 17;  // twice the most keys there can be
inline constexpr std::int32_t kMatchIndexSize = 1 << kMatchIndexBits;

struct PhraseDictionary {
  PhraseEntry entries[kMaxEntries];
  std::int32_t entryCount;
  MatchSlot matchIndex[kMatchIndexSize];
};

extern PhraseDictionary dictionary;

// Reset to the 256 roots. False when their storage cannot be allocated.
bool initDictionary();
// Add prefix+suffix under code entryCount; a full table stays as it is. False only when the
// phrase's storage cannot be allocated, and then the table is unchanged.
bool addPhrase(Code prefixCode, Code suffixCode);
bool buildPhraseSymbols(Code code);
void propagateMaxLength(Code code);
void releaseDictionary();

// Newest live child of `parent` whose phrase continues with `next`, or kNoEntry.
inline Code newestMatchChild(Code parent, Symbol next) {
  const std::int32_t key = parent * 256 + next;
  std::uint32_t slot = (static_cast<std::uint32_t>(key) * 0x9E3779B1u) >> (32 - kMatchIndexBits);
  for (;;) {
    const MatchSlot& s = dictionary.matchIndex[slot];
    if (s.key == key) return s.newestChild;
    if (s.key < 0) return kNoEntry;
    slot = (slot + 1) & (kMatchIndexSize - 1);
  }
}

}  // namespace lzmw
