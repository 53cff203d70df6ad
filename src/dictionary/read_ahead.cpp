/*
 * Finds the longest dictionary phrase the input continues with. readPhrase fills the shared
 * lookahead buffer, findLongestMatch walks the phrase tree against it and improves best in place,
 * then the stream moves back to just after the match. The one global buffer allows one search at a
 * time.
 */
#include "dictionary/read_ahead.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace lzmw {

LookaheadBuffer lookahead;

Code readPhrase(std::FILE* in) {
  const int first = std::fgetc(in);
  if (first == EOF) return kEndOfCodes;
  const std::int32_t need = std::min(phraseLinks[first].maxSubtreeLength, kLookaheadCapacity);
  lookahead.symbols[0] = first;
  Code best = first;
  std::int32_t n = 1;
  if (need <= 1) return best;
  while (n < need) {
    const int next = std::fgetc(in);
    if (next == EOF) break;
    lookahead.symbols[n++] = next;
  }
  findLongestMatch(first, best, n);
  const std::int32_t length = dictionary.entries[best].length;
  // With n = 5 bytes read and a match of 2, the offset is -3, so the next call starts at the third
  // byte.
  if (length < n) std::fseek(in, static_cast<long>(length) - n, SEEK_CUR);
  return best;
}

void findLongestMatch(Code node, Code& best, std::int32_t n) {
  const std::int32_t base = dictionary.entries[node].length;
  std::int32_t bestLength = dictionary.entries[best].length;
  for (Code c = firstChildOf(node); c != kNoEntry; c = nextSiblingOf(c)) {
    const PhraseEntry& child = dictionary.entries[c];
    if (phraseLinks[c].maxSubtreeLength <= bestLength) continue;
    if (child.length > n) continue;
    // Past its prefix, a child spells its suffix.
    const Symbol* expected = lookahead.symbols + base;
    const bool matches =
        visitPhrase(c, base, child.length - base,
                    [&expected](const unsigned char* bytes, std::int32_t size, bool) {
                      for (std::int32_t i = 0; i < size; ++i) {
                        if (bytes[i] != *expected++) return false;
                      }
                      return true;
                    });
    if (!matches) continue;
    if (child.length > bestLength) {
      best = c;
      bestLength = child.length;
    }
    // Even a child no longer than best is descended into, since its subtree may hold a longer
    // match.
    if (firstChildOf(c) != kNoEntry) {
      findLongestMatch(c, best, n);
      // With a stale length, a later, shorter sibling could replace what the recursion found.
      bestLength = dictionary.entries[best].length;
    }
  }
}

}  // namespace lzmw
