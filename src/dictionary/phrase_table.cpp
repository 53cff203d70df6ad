#include "dictionary/phrase_table.h"

#include <cstring>

#include "dictionary/phrase_trie.h"
#include "dictionary/word.h"

namespace lzmw {

// Aligned to a large page, so that each block of entries readied is whole pages and the
// entries start a large page.
alignas(kLargePageBytes) PhraseDictionary dictionary;
PhraseLinks phraseLinks[kMaxEntries];

namespace {

PageReadier pageReadier;
PageReadier largePager;

}  // namespace

void readyPagesWith(PageReadier readier, PageReadier largePagerToUse) {
  pageReadier = readier;
  largePager = largePagerToUse;
}

void readyPagesAhead(void* start, std::size_t bytes) {
  if (pageReadier != nullptr) pageReadier(start, bytes);
}

void preferLargePages(void* start, std::size_t bytes) {
  if (largePager != nullptr) largePager(start, bytes);
}

void preferLargeEntryPages() {
  preferLargePages(dictionary.entries, offsetof(PhraseDictionary, entryCount));
}

void readyEntryBlock(Code first) {
  if (first + kEntriesReadied > kMaxEntries) return;
  readyPagesAhead(&dictionary.entries[first], kEntriesReadied * sizeof(PhraseEntry));
}

Code expansionStack[kMaxEntries];

namespace {

std::int32_t equalPrefix(const unsigned char* a, const unsigned char* b, std::int32_t count) {
  if (std::memcmp(a, b, static_cast<std::size_t>(count)) == 0) return count;
  std::int32_t i = 0;
  while (a[i] == b[i]) ++i;
  return i;
}

// Long stretches of phrases that searches compare again and again (a run of one byte
// compares the same few), kept spelled out by code and offset: each holds the bytes from
// `offset` on as far as comparisons have needed them. A miss spells only what its own
// comparison needs, so the cache never costs more than the comparisons it serves, whatever
// the input. 32 of at most kLookaheadCapacity bytes, 160 KiB.
inline constexpr std::int32_t kSpelledMinCount = 32;
struct SpelledRange {
  Code codePlusOne;  // 0 for none, as a fresh process's table has it
  std::int32_t offset;
  std::int32_t count;
};
SpelledRange spelled[kSpelledSlots];
// Apart from the ranges, in the buffer room, so that forgetting them all writes one small
// array instead of a page of each range's bytes, which a run that never compares long
// phrases never touches.
unsigned char* spelledBytesOf(std::uint32_t slot) {
  return dictionary.bufferRoom + slot * kSpelledStride;
}

std::uint32_t spelledSlot(Code code, std::int32_t offset) {
  const std::uint32_t slot =
      (static_cast<std::uint32_t>(code) * 0x9E3779B1u ^ static_cast<std::uint32_t>(offset)) %
      kSpelledSlots;
  SpelledRange& range = spelled[slot];
  if (range.codePlusOne != code + 1 || range.offset != offset) {
    range.codePlusOne = code + 1;
    range.offset = offset;
    range.count = 0;
  }
  return slot;
}

// The comparison itself, spelling the phrase piece by piece and stopping at the first
// difference; each piece compared is also appended at `keep`, when given, and `kept` counts
// its bytes.
std::int32_t comparePieces(Code code, std::int32_t offset, const unsigned char* data,
                           std::int32_t count, unsigned char* keep, std::int32_t& kept) {
  std::int32_t equal = 0;
  kept = 0;
  visitPhrase(code, offset, count, [&](const unsigned char* bytes, std::int32_t size, bool whole) {
    if (keep != nullptr) {
      std::memcpy(keep + kept, bytes, whole ? kHeadBytes : static_cast<std::size_t>(size));
    }
    kept += size;
    if (whole) {
      // A whole head and the data past `equal` both have kHeadBytes to read: two words.
      const std::uint64_t low = loadWord(bytes) ^ loadWord(data + equal);
      const std::uint64_t high = loadWord(bytes + 8) ^ loadWord(data + equal + 8);
      const std::int32_t same = low != 0    ? equalLeadingBytes(low)
                                : high != 0 ? 8 + equalLeadingBytes(high)
                                            : kHeadBytes;
      if (same < size) {
        equal += same;
        return false;
      }
    } else if (const std::int32_t same = equalPrefix(bytes, data + equal, size); same < size) {
      equal += same;
      return false;
    }
    equal += size;
    return true;
  });
  return equal;
}

}  // namespace

void forgetSpelledPhrases() {
  for (SpelledRange& range : spelled) range.codePlusOne = 0;
}

void initDictionary(unsigned uses) {
  // A fresh process's table is all zero, every entry undefined; a later run clears only
  // the entries the one before defined.
  const Code used = dictionary.entryCount;
  if (used > kRootCount) {
    std::memset(&dictionary.entries[kRootCount], 0,
                static_cast<std::size_t>(used - kRootCount) * sizeof(PhraseEntry));
  }
  if ((dictionary.uses & kPlainSearch) != 0) {
    std::memset(phraseLinks, 0, static_cast<std::size_t>(used) * sizeof(PhraseLinks));
  }
  for (Code code = 0; code < kRootCount; ++code) {
    PhraseEntry& e = dictionary.entries[code];
    std::memset(&e, 0, sizeof e);
    e.suffixCode = static_cast<std::uint16_t>(code + 1);
    e.length = 1;
    e.head[0] = static_cast<unsigned char>(code);
    if ((uses & kPlainSearch) != 0) phraseLinks[code].maxSubtreeLength = 1;
  }
  dictionary.entryCount = kRootCount;
  dictionary.uses = uses;
  forgetSpelledPhrases();
  if ((uses & kFastSearch) != 0) resetMatchIndex();
}

void addPhrase(Code prefixCode, Code suffixCode) {
  if (dictionary.entryCount >= kMaxEntries) return;
  const Code code = dictionary.entryCount++;
  readyEntriesFrom(code);
  definePhrase(code, prefixCode, suffixCode);
  buildPhraseSymbols(code);
  if ((dictionary.uses & kPlainSearch) != 0) linkPhrase(code);
  if ((dictionary.uses & kFastSearch) != 0 && isSearchable(code)) indexLiveEntry(code);
}

void buildPhraseSymbols(Code code) {
  PhraseEntry& e = dictionary.entries[code];
  const Code prefixCode = parentOf(code);
  const Code suffixCode = suffixOf(code);
  const std::int32_t prefixLength = halfLength(prefixCode, code);
  const std::int32_t suffixLength = halfLength(suffixCode, code);
  e.length = prefixLength + suffixLength;
  // Heads are zero past their phrase, so whole heads can be copied, the suffix's over the
  // prefix's zeros: fixed-size copies, no library call.
  unsigned char joined[2 * kHeadBytes] = {};
  if (prefixLength > 0) std::memcpy(joined, dictionary.entries[prefixCode].head, kHeadBytes);
  const std::int32_t fromPrefix = prefixLength < kHeadBytes ? prefixLength : kHeadBytes;
  if (suffixLength > 0) {
    std::memcpy(joined + fromPrefix, dictionary.entries[suffixCode].head, kHeadBytes);
  }
  std::memcpy(e.head, joined, kHeadBytes);
}

void linkPhrase(Code code) {
  const Code prefixCode = parentOf(code);
  PhraseLinks& links = phraseLinks[code];
  links.maxSubtreeLength = dictionary.entries[code].length;
  links.firstChild = 0;
  if (prefixCode != kNoEntry) {
    PhraseLinks& prefix = phraseLinks[prefixCode];
    links.nextSibling = prefix.firstChild;
    prefix.firstChild = static_cast<std::uint16_t>(code);
  }
  propagateMaxLength(code);
}

void propagateMaxLength(Code code) {
  if (code < kRootCount) return;
  const std::int32_t length = phraseLinks[code].maxSubtreeLength;
  for (Code p = parentOf(code); p != kNoEntry;) {
    PhraseLinks& ancestor = phraseLinks[p];
    if (ancestor.maxSubtreeLength >= length) return;
    ancestor.maxSubtreeLength = length;
    if (p < kRootCount) return;
    p = parentOf(p);
  }
}

bool isSearchable(Code code) {
  return parentOf(code) < code && suffixOf(code) < code &&
         dictionary.entries[code].length <= kLookaheadCapacity;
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
  std::int32_t kept = 0;
  if (count < kSpelledMinCount) return comparePieces(code, offset, data, count, nullptr, kept);
  const std::uint32_t slot = spelledSlot(code, offset);
  SpelledRange& range = spelled[slot];
  unsigned char* const bytes = spelledBytesOf(slot);
  const std::int32_t held = range.count < count ? range.count : count;
  const std::int32_t same = equalPrefix(bytes, data, held);
  if (same < held || held == count) return same;
  // Spelled on from where the range ends, kept for the next comparison: as far as this one
  // agrees, and the piece where it stops.
  const std::int32_t more =
      comparePieces(code, offset + held, data + held, count - held, bytes + held, kept);
  range.count = held + kept;
  return held + more;
}

}  // namespace lzmw
