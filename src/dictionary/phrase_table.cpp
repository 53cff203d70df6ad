#include "dictionary/phrase_table.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace lzmw {

PhraseDictionary dictionary;

namespace {

void resetEntry(PhraseEntry& e) {
  e.parent = kNoEntry;
  e.firstChild = kNoEntry;
  e.nextSibling = kNoEntry;
  e.suffixCode = kNoEntry;
  e.symbols = nullptr;
  e.length = 0;
  e.maxSubtreeLength = 0;
  e.nextMatchSibling = kNoEntry;
  e.maxLiveLength = 0;
}

// Pushes `code` onto the front of its (parent, next byte) list, keeping newest first.
void indexLiveChild(Code code) {
  PhraseEntry& e = dictionary.entries[code];
  e.maxLiveLength = e.length;
  const std::int32_t key = e.parent * 256 + e.symbols[dictionary.entries[e.parent].length];
  std::uint32_t slot = (static_cast<std::uint32_t>(key) * 0x9E3779B1u) >> (32 - kMatchIndexBits);
  for (;;) {
    MatchSlot& s = dictionary.matchIndex[slot];
    if (s.key < 0) s.key = key;
    if (s.key == key) {
      e.nextMatchSibling = s.newestChild;
      s.newestChild = code;
      break;
    }
    slot = (slot + 1) & (kMatchIndexSize - 1);
  }
  for (Code p = e.parent; p != kNoEntry && dictionary.entries[p].maxLiveLength < e.length;
       p = dictionary.entries[p].parent) {
    dictionary.entries[p].maxLiveLength = e.length;
  }
}

}  // namespace

bool initDictionary() {
  for (Code code = 0; code < kMaxEntries; ++code) resetEntry(dictionary.entries[code]);
  for (MatchSlot& s : dictionary.matchIndex) s = MatchSlot{-1, kNoEntry};
  dictionary.entryCount = 0;
  for (Code code = 0; code < kRootCount; ++code) {
    PhraseEntry& e = dictionary.entries[code];
    e.symbols = new (std::nothrow) Symbol[1];
    if (e.symbols == nullptr) {
      releaseDictionary();
      return false;
    }
    dictionary.entryCount = code + 1;
    e.suffixCode = code;
    e.symbols[0] = code;
    e.length = 1;
    e.maxSubtreeLength = 1;
    e.maxLiveLength = 1;
  }
  return true;
}

bool addPhrase(Code prefixCode, Code suffixCode) {
  if (dictionary.entryCount >= kMaxEntries) return true;
  const Code code = dictionary.entryCount;
  PhraseEntry& e = dictionary.entries[code];
  e.parent = prefixCode;
  e.suffixCode = suffixCode;
  if (!buildPhraseSymbols(code)) {
    resetEntry(e);
    return false;
  }
  ++dictionary.entryCount;
  PhraseEntry& prefix = dictionary.entries[prefixCode];
  e.nextSibling = prefix.firstChild;
  prefix.firstChild = code;
  e.firstChild = kNoEntry;
  propagateMaxLength(code);
  // Only well-formed entries join the search index: both halves defined and non-empty, and
  // short enough to be matched at all.
  const bool defined = prefixCode < code && suffixCode >= 0 && suffixCode < code;
  if (defined && e.length > prefix.length && e.length <= kLookaheadCapacity) indexLiveChild(code);
  return true;
}

bool buildPhraseSymbols(Code code) {
  PhraseEntry& e = dictionary.entries[code];
  const PhraseEntry& prefix = dictionary.entries[e.parent];
  // An undefined suffix (only in a damaged stream) may be this very entry: read it first.
  const PhraseEntry& suffix = dictionary.entries[e.suffixCode];
  const std::int32_t prefixLength = prefix.length;
  const std::int32_t suffixLength = suffix.length;
  const Symbol* suffixSymbols = suffix.symbols;
  const std::int32_t length = prefixLength + suffixLength;
  Symbol* symbols = new (std::nothrow) Symbol[std::max(length, 1)];
  if (symbols == nullptr) return false;
  if (prefixLength > 0) std::memcpy(symbols, prefix.symbols, sizeof(Symbol) * prefixLength);
  if (suffixLength > 0) {
    std::memcpy(symbols + prefixLength, suffixSymbols, sizeof(Symbol) * suffixLength);
  }
  e.symbols = symbols;
  e.length = length;
  e.maxSubtreeLength = length;
  return true;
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

void releaseDictionary() {
  for (Code code = 0; code < dictionary.entryCount; ++code) {
    delete[] dictionary.entries[code].symbols;
    // Cleared so that a second release, or a release after a failed init, frees nothing twice.
    dictionary.entries[code].symbols = nullptr;
  }
}

}  // namespace lzmw
