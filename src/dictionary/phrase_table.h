// The phrase table: up to 65536 phrases, each the concatenation of two phrases coded one
// after the other, kept both as a tree under their prefixes and as whole symbol arrays.
#pragma once

#include <cstddef>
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
// Zero bytes after each phrase's byte copy, so that a word may be read past its end.
inline constexpr std::size_t kBytePadding = 16;

struct PhraseEntry {
  Code parent;
  Code firstChild;
  Code nextSibling;
  Code suffixCode;
  Symbol* symbols;
  std::int32_t length;
  std::int32_t maxSubtreeLength;
  // Beside the tree, for "live" entries only (length at most kLookaheadCapacity, the only
  // ones ever matched or coded): the phrase again as bytes, held in the same allocation as
  // `symbols` (null for other entries); the next older live child filed under the same
  // search key (match_index.h); and the longest live phrase in this subtree (0 if none).
  const unsigned char* bytes;
  Code nextMatchSibling;
  std::int32_t maxLiveLength;
};

// One slot of the open-addressed search index from a key to the newest child filed under it.
struct MatchSlot {
  std::uint64_t key;  // 0 when the slot is empty
  Code newestChild;
};

inline constexpr std::int32_t kMatchIndexBits = 17;  // twice the most keys there can be
inline constexpr std::int32_t kMatchIndexSize = 1 << kMatchIndexBits;

struct PhraseDictionary {
  PhraseEntry entries[kMaxEntries];
  std::int32_t entryCount;
  MatchSlot matchIndex[kMatchIndexSize];
  bool searchIndexed;  // whether addPhrase keeps the search index
};

extern PhraseDictionary dictionary;

// Reset to the 256 roots, keeping the search index from now on unless told otherwise.
// False when their storage cannot be allocated.
bool initDictionary(bool withSearchIndex = true);
// Add prefix+suffix under code entryCount; a full table stays as it is. False only when the
// phrase's storage cannot be allocated, and then the table is unchanged.
bool addPhrase(Code prefixCode, Code suffixCode);
bool buildPhraseSymbols(Code code);
void propagateMaxLength(Code code);
void releaseDictionary();

}  // namespace lzmw
