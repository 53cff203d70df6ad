#include "dictionary/phrase_table.h"

#include <cstring>

#include "dictionary/match_index.h"

namespace lzmw {

PhraseDictionary dictionary;
Code expansionStack[kMaxEntries];

namespace {

void resetEntry(PhraseEntry& e) {
  e.parent = kNoEntry;
  e.firstChild = kNoEntry;
  e.nextSibling = kNoEntry;
  e.suffixCode = kNoEntry;
  e.length = 0;
  e.maxSubtreeLength = 0;
  std::memset(e.head, 0, kHeadBytes);
}

// Phrase bytes spelled out for a comparison, a block at a time.
inline constexpr std::int32_t kCompareBlock = 256;
unsigned char compareBlock[kCompareBlock + 2 * kHeadBytes];

std::int32_t equalPrefix(const unsigned char* a, const unsigned char* b, std::int32_t count) {
  std::int32_t i = 0;
  while (i < count && a[i] == b[i]) ++i;
  return i;
}

// Long phrases recently compared, spelled out once: a search of long repeats compares the
// same few long phrases again and again. 32 of at most kLookaheadCapacity bytes, 160 KiB.
inline constexpr std::int32_t kSpelledMinLength = 256;
inline constexpr Code kSpelledSlots = 32;
struct SpelledPhrase {
  Code code;
  unsigned char bytes[kLookaheadCapacity + kHeadBytes];
};
SpelledPhrase spelled[kSpelledSlots];

}  // namespace

void forgetSpelledPhrases() {
  for (SpelledPhrase& p : spelled) p.code = kNoEntry;
}

void initDictionary(bool withSearchIndex) {
  for (Code code = 0; code < kMaxEntries; ++code) resetEntry(dictionary.entries[code]);
  for (Code code = 0; code < kRootCount; ++code) {
    PhraseEntry& e = dictionary.entries[code];
    e.suffixCode = code;
    e.length = 1;
    e.maxSubtreeLength = 1;
    e.head[0] = static_cast<unsigned char>(code);
  }
  dictionary.entryCount = kRootCount;
  dictionary.searchIndexed = withSearchIndex;
  forgetSpelledPhrases();
  if (withSearchIndex) resetMatchIndex();
}

void addPhrase(Code prefixCode, Code suffixCode) {
  if (dictionary.entryCount >= kMaxEntries) return;
  const Code code = dictionary.entryCount++;
  PhraseEntry& e = dictionary.entries[code];
  e.parent = prefixCode;
  e.suffixCode = suffixCode;
  PhraseEntry& prefix = dictionary.entries[prefixCode];
  e.nextSibling = prefix.firstChild;
  prefix.firstChild = code;
  e.firstChild = kNoEntry;
  buildPhraseSymbols(code);
  propagateMaxLength(code);
  if (dictionary.searchIndexed && isSearchable(code)) indexLiveEntry(code);
}

bool isSearchable(Code code) {
  const PhraseEntry& e = dictionary.entries[code];
  return e.parent < code && e.suffixCode < code && e.length <= kLookaheadCapacity;
}

void buildPhraseSymbols(Code code) {
  PhraseEntry& e = dictionary.entries[code];
  const std::int32_t prefixLength = halfLength(e.parent, code);
  const std::int32_t suffixLength = halfLength(e.suffixCode, code);
  e.length = prefixLength + suffixLength;
  e.maxSubtreeLength = e.length;
  // Heads are zero past their phrase, so whole heads can be copied, the suffix's over the
  // prefix's zeros: fixed-size copies, no library call.
  unsigned char joined[2 * kHeadBytes] = {};
  if (prefixLength > 0) std::memcpy(joined, dictionary.entries[e.parent].head, kHeadBytes);
  const std::int32_t fromPrefix = prefixLength < kHeadBytes ? prefixLength : kHeadBytes;
  if (suffixLength > 0) {
    std::memcpy(joined + fromPrefix, dictionary.entries[e.suffixCode].head, kHeadBytes);
  }
  std::memcpy(e.head, joined, kHeadBytes);
}

void propagateMaxLength(Code code) {
  if (code < kRootCount) return;
  const std::int32_t length = dictionary.entries[code].maxSubtreeLength;
  for (Code p = dictionary.entries[code].parent; p != kNoEntry;) {
    PhraseEntry& ancestor = dictionary.entries[p];
    if (ancestor.maxSubtreeLength >= length) return;
    ancestor.maxSubtreeLength = length;
    if (p < kRootCount) return;
    p = ancestor.parent;
  }
}

void releaseDictionary() {}

void spellPhrase(Code code, std::int32_t offset, std::int32_t count, unsigned char* into) {
  visitPhrase(code, offset, count,
              [&into](const unsigned char* bytes, std::int32_t size, bool whole) {
                if (whole) {
                  std::memcpy(into, bytes, kHeadBytes);
                } else {
                  std::memcpy(into, bytes, static_cast<std::size_t>(size));
                }
                into += size;
                return true;
              });
}

std::int32_t matchingPhraseBytes(Code code, std::int32_t offset, const unsigned char* data,
                                 std::int32_t count) {
  const std::int32_t length = dictionary.entries[code].length;
  if (length >= kSpelledMinLength && length <= kLookaheadCapacity) {
    SpelledPhrase& p = spelled[code % kSpelledSlots];
    if (p.code != code) {
      spellPhrase(code, 0, length, p.bytes);
      p.code = code;
    }
    const unsigned char* bytes = p.bytes + offset;
    if (std::memcmp(bytes, data, static_cast<std::size_t>(count)) == 0) return count;
    return equalPrefix(bytes, data, count);
  }
  // Pieces are gathered into a block and compared a block at a time, which costs less than
  // a comparison per piece.
  std::int32_t equal = 0;
  std::int32_t held = 0;
  auto compareHeld = [&] {
    const bool same = std::memcmp(compareBlock, data + equal, static_cast<std::size_t>(held)) == 0;
    equal += same ? held : equalPrefix(compareBlock, data + equal, held);
    held = 0;
    return same;
  };
  const bool finished = visitPhrase(
      code, offset, count, [&](const unsigned char* bytes, std::int32_t size, bool whole) {
        if (whole) {
          std::memcpy(compareBlock + held, bytes, kHeadBytes);
        } else {
          std::memcpy(compareBlock + held, bytes, static_cast<std::size_t>(size));
        }
        held += size;
        return held < kCompareBlock || compareHeld();
      });
  if (finished && held > 0) compareHeld();
  return equal;
}

}  // namespace lzmw
