// Copies of the process-wide tables, each made once and put back before every input that
// starts from it: the tables are of fixed size, so a copy replaces rebuilding them (an
// initDictionary under the sanitizers, or recoding the data that fills them).
#pragma once

#include <algorithm>
#include <cstring>

#include "dictionary/phrase_table.h"
#include "dictionary/phrase_trie.h"

namespace lzmw::fuzz {

// 2 MiB, and 5 MiB more when saved with the search index.
struct SavedTables {
  PhraseDictionary dictionary;
  MatchIndex matchIndex;
};

inline void saveTables(SavedTables& into, bool withSearchIndex) {
  std::memcpy(&into.dictionary, &dictionary, sizeof dictionary);
  if (withSearchIndex) std::memcpy(&into.matchIndex, &matchIndex, sizeof matchIndex);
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
    static_assert(
        sizeof(PhraseDictionary) == sizeof dictionary.entries + sizeof dictionary.links + 8,
        "restoreTables copies each field of the dictionary");
    const std::int32_t changed = heldDictionary == nullptr
                                     ? kMaxEntries
                                     : std::max(dictionary.entryCount, from.dictionary.entryCount);
    std::memcpy(dictionary.entries, from.dictionary.entries, changed * sizeof(PhraseEntry));
    std::memcpy(dictionary.links, from.dictionary.links, changed * sizeof(PhraseLinks));
    dictionary.entryCount = from.dictionary.entryCount;
    dictionary.uses = from.dictionary.uses;
    heldDictionary = &from;
    forgetSpelledPhrases();
  }
  if (withSearchIndex &&
      (!full || heldMatchIndex != &from || matchIndex.nodeCount != from.matchIndex.nodeCount)) {
    std::memcpy(&matchIndex, &from.matchIndex, sizeof matchIndex);
    heldMatchIndex = &from;
  }
}

}  // namespace lzmw::fuzz
