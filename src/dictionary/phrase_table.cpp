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

// Length of a half of entry `code`: one not below it was undefined when the entry was made.
std::int32_t halfLength(Code half, Code code) {
  return half >= 0 && half < code ? dictionary.entries[half].length : 0;
}

}  // namespace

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
  // Only well-formed entries join the search index: both halves defined and non-empty, and
  // short enough to be matched at all.
  if (dictionary.searchIndexed && prefixCode < code && suffixCode < code &&
      e.length <= kLookaheadCapacity) {
    indexLiveEntry(code);
  }
}

void buildPhraseSymbols(Code code) {
  PhraseEntry& e = dictionary.entries[code];
  const std::int32_t prefixLength = halfLength(e.parent, code);
  const std::int32_t suffixLength = halfLength(e.suffixCode, code);
  e.length = prefixLength + suffixLength;
  e.maxSubtreeLength = e.length;
  std::memset(e.head, 0, kHeadBytes);
  const std::int32_t fromPrefix = prefixLength < kHeadBytes ? prefixLength : kHeadBytes;
  if (fromPrefix > 0) std::memcpy(e.head, dictionary.entries[e.parent].head, fromPrefix);
  const std::int32_t room = kHeadBytes - fromPrefix;
  const std::int32_t fromSuffix = suffixLength < room ? suffixLength : room;
  if (fromSuffix > 0) {
    std::memcpy(e.head + fromPrefix, dictionary.entries[e.suffixCode].head, fromSuffix);
  }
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

void copyPhrase(Code code, unsigned char* into) {
  visitPhrase(code, 0, dictionary.entries[code].length,
              [&into](const unsigned char* bytes, std::int32_t size) {
                std::memcpy(into, bytes, static_cast<std::size_t>(size));
                into += size;
                return true;
              });
}

std::int32_t matchingPhraseBytes(Code code, std::int32_t offset, const unsigned char* data,
                                 std::int32_t count) {
  std::int32_t equal = 0;
  visitPhrase(code, offset, count, [&](const unsigned char* bytes, std::int32_t size) {
    if (std::memcmp(bytes, data + equal, static_cast<std::size_t>(size)) == 0) {
      equal += size;
      return true;
    }
    while (bytes[0] == data[equal]) {
      ++bytes;
      ++equal;
    }
    return false;
  });
  return equal;
}

}  // namespace lzmw
