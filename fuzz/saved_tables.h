// Copies of the process-wide tables, each made once and put back before every input that
// starts from it: the tables are of fixed size, so a copy replaces rebuilding them (an
// initDictionary under the sanitizers, or recoding the data that fills them).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "dictionary/phrase_table.h"
#include "dictionary/phrase_trie.h"

namespace lzmw::fuzz {

// 2.5 MiB, and 4.5 MiB more when saved with the search index. The dictionary's buffer room
// holds no table.
struct SavedTables {
  PhraseDictionary dictionary;
  PhraseLinks links[kMaxEntries];
  MatchIndex matchIndex;
};

// The index's fields, up to listedCount, then its table, without the padding after them.
inline void copyMatchIndex(MatchIndex& to, const MatchIndex& from) {
  constexpr std::size_t end = offsetof(MatchIndex, listedCount) + sizeof(Code);
  std::memcpy(&to, &from, end);
  std::memcpy(to.slots, from.slots, sizeof from.slots);
}

inline void saveTables(SavedTables& into, bool withSearchIndex) {
  std::memcpy(into.dictionary.entries, dictionary.entries, sizeof dictionary.entries);
  std::memcpy(into.links, phraseLinks, sizeof phraseLinks);
  into.dictionary.entryCount = dictionary.entryCount;
  into.dictionary.uses = dictionary.uses;
  if (withSearchIndex) copyMatchIndex(into.matchIndex, matchIndex);
}

// The copies the tables were last put back from. Copying costs memory bandwidth, so only
// what a run may have changed is copied: no run changes a full table, whose counts of
// entries and of nodes then still match the copy's, and a run changes no entry past the
// count it leaves, which past both counts is as initDictionary leaves it in both tables.
inline const SavedTables* heldDictionary = nullptr;
inline const SavedTables* heldMatchIndex = nullptr;

// Without the search index for a run that never touches it: the decoder, the plain search,
// or any run on a full table.
inline void restoreTables(const SavedTables& from, bool withSearchIndex) {
  const bool full = from.dictionary.entryCount == kMaxEntries;
  if (!full || heldDictionary != &from || dictionary.entryCount != kMaxEntries) {
    static_assert(offsetof(PhraseDictionary, entryCount) ==
                          sizeof dictionary.entries + sizeof dictionary.bufferRoom &&
                      offsetof(PhraseDictionary, uses) ==
                          offsetof(PhraseDictionary, entryCount) + sizeof(std::int32_t),
                  "restoreTables copies each field of the dictionary");
    const std::int32_t changed = heldDictionary == nullptr
                                     ? kMaxEntries
                                     : std::max(dictionary.entryCount, from.dictionary.entryCount);
    std::memcpy(dictionary.entries, from.dictionary.entries, changed * sizeof(PhraseEntry));
    std::memcpy(phraseLinks, from.links, changed * sizeof(PhraseLinks));
    dictionary.entryCount = from.dictionary.entryCount;
    dictionary.uses = from.dictionary.uses;
    heldDictionary = &from;
    forgetSpelledPhrases();
  }
  if (withSearchIndex &&
      (!full || heldMatchIndex != &from || matchIndex.nodeCount != from.matchIndex.nodeCount)) {
    copyMatchIndex(matchIndex, from.matchIndex);
    heldMatchIndex = &from;
  }
}

}  // namespace lzmw::fuzz
