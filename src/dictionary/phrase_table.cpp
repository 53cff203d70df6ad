#include "dictionary/phrase_table.h"

#include <cstring>
#include <new>

#include "dictionary/match_index.h"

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
  e.bytes = nullptr;
  e.nextMatchSibling = kNoEntry;
  e.maxLiveLength = 0;
}

// One allocation per phrase: its symbols and, for a live phrase, its padded byte copy.
Symbol* allocatePhrase(std::int32_t length) {
  const auto count = static_cast<std::size_t>(length);
  std::size_t words = count > 0 ? count : 1;
  if (length <= kLookaheadCapacity) words += (count + kBytePadding + 3) / sizeof(Symbol);
  return new (std::nothrow) Symbol[words];
}

// Fills the byte copy of a live phrase from its symbols.
void copyBytes(PhraseEntry& e) {
  if (e.length > kLookaheadCapacity) return;
  auto* bytes = reinterpret_cast<unsigned char*>(e.symbols + e.length);
  for (std::int32_t i = 0; i < e.length; ++i) bytes[i] = static_cast<unsigned char>(e.symbols[i]);
  std::memset(bytes + e.length, 0, kBytePadding);
  e.bytes = bytes;
}

}  // namespace

bool initDictionary(bool withSearchIndex) {
  for (Code code = 0; code < kMaxEntries; ++code) resetEntry(dictionary.entries[code]);
  resetMatchIndex();
  dictionary.searchIndexed = withSearchIndex;
  dictionary.entryCount = 0;
  for (Code code = 0; code < kRootCount; ++code) {
    PhraseEntry& e = dictionary.entries[code];
    e.symbols = allocatePhrase(1);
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
    copyBytes(e);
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
  if (dictionary.searchIndexed && defined && e.length > prefix.length && e.bytes != nullptr) {
    indexLiveChild(code);
  }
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
  Symbol* symbols = allocatePhrase(length);
  if (symbols == nullptr) return false;
  if (prefixLength > 0) std::memcpy(symbols, prefix.symbols, sizeof(Symbol) * prefixLength);
  if (suffixLength > 0) {
    std::memcpy(symbols + prefixLength, suffixSymbols, sizeof(Symbol) * suffixLength);
  }
  e.symbols = symbols;
  e.length = length;
  e.maxSubtreeLength = length;
  copyBytes(e);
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
    dictionary.entries[code].bytes = nullptr;
  }
}

}  // namespace lzmw
