// The phrase table: up to 65536 phrases, each the concatenation of two phrases coded one
// after the other. No phrase is stored whole: an entry keeps its two halves and the first
// kHeadBytes of its bytes, and a longer phrase is spelled out from its halves.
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
// Zero bytes after an input window, so that a word may be read past its end.
inline constexpr std::size_t kBytePadding = 16;
// Bytes of each phrase kept in its entry: all of a short phrase, which most codes name.
inline constexpr std::int32_t kHeadBytes = 16;

// 40 bytes an entry, 2.5 MiB for the table; nothing else is allocated per phrase.
struct PhraseEntry {
  Code parent;      // the prefix, the first half; kNoEntry for a root
  Code firstChild;  // newest entry whose prefix this is
  Code nextSibling;
  Code suffixCode;  // the second half; a root's own byte
  std::int32_t length;
  std::int32_t maxSubtreeLength;
  // The phrase's first min(length, kHeadBytes) bytes, zero after them.
  unsigned char head[kHeadBytes];
};

struct PhraseDictionary {
  PhraseEntry entries[kMaxEntries];
  std::int32_t entryCount;
  bool searchIndexed;  // whether addPhrase keeps the search index (match_index.h)
};

extern PhraseDictionary dictionary;

// Reset to the 256 roots, keeping the search index from now on unless told otherwise.
void initDictionary(bool withSearchIndex = true);
// Add prefix+suffix under code entryCount; a full table stays as it is.
void addPhrase(Code prefixCode, Code suffixCode);
void buildPhraseSymbols(Code code);
// Whether the search can ever take entry `code`: both halves defined and non-empty
// (defined before it), and short enough to be matched at all.
bool isSearchable(Code code);
void propagateMaxLength(Code code);
// Nothing is allocated per phrase; kept so that every run ends the same way.
void releaseDictionary();
// The search keeps a few long phrases spelled out, by code: a table copied back over the
// current one, not built by initDictionary and addPhrase, needs this before a search.
void forgetSpelledPhrases();

// Spelling a phrase out of its halves, with a stack of pending halves instead of recursion.
// A half whose code is not below its entry's was undefined when the entry was made and
// spells nothing, so each step goes to an older entry and the stack never holds more.
extern Code expansionStack[kMaxEntries];

// Length of a half of entry `code`: one not below it was undefined when the entry was made
// and spells nothing.
inline std::int32_t halfLength(Code half, Code code) {
  return half >= 0 && half < code ? dictionary.entries[half].length : 0;
}

// Hands the bytes [offset, offset + count) of the phrase of `code` to
// `visit(bytes, size, whole)` piece by piece, in order, while it returns true. `whole` says
// that `bytes` is an entry's head, so kHeadBytes of it may be read. The range must lie
// within the phrase. Returns false when `visit` stopped it.
template <typename Visit>
bool visitPhrase(Code code, std::int32_t offset, std::int32_t count, Visit&& visit) {
  std::int32_t pending = 0;
  while (count > 0) {
    const PhraseEntry& e = dictionary.entries[code];
    if (e.length <= kHeadBytes) {
      const std::int32_t size = count < e.length - offset ? count : e.length - offset;
      if (!visit(e.head + offset, size, offset == 0)) return false;
      count -= size;
      if (pending == 0) break;
      code = expansionStack[--pending];
      offset = 0;
      continue;
    }
    const std::int32_t prefixLength = halfLength(e.parent, code);
    if (offset >= prefixLength) {
      offset -= prefixLength;
      code = e.suffixCode;
      continue;
    }
    if (offset + count > prefixLength) expansionStack[pending++] = e.suffixCode;
    code = e.parent;
  }
  return true;
}

// Copies bytes [offset, offset + count) of the phrase of `code` to `into`, which must have
// room for kHeadBytes more: whole heads go as one fixed-size copy each.
void spellPhrase(Code code, std::int32_t offset, std::int32_t count, unsigned char* into);
// How many of the bytes [offset, offset + count) of the phrase of `code` equal those at
// `data`, counted from the first until one differs.
std::int32_t matchingPhraseBytes(Code code, std::int32_t offset, const unsigned char* data,
                                 std::int32_t count);

}  // namespace lzmw
