/*
 * Finds the longest phrase that the input starts with, by two routes. For a stream, one byte picks
 * a root, more bytes go into the shared `lookahead` buffer, and a recursive walk over the phrase
 * tree compares children against it, so the buffer must be filled before the walk starts. For
 * bytes in memory, a loop descends the trie in `matchIndex` instead, remembering the last node
 * passed that carries a code.
 */
#include "dictionary/lookahead.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "dictionary/match_index.h"

namespace lzmw {

LookaheadBuffer lookahead;

Code readPhrase(std::FILE* in) {
  const int first = std::fgetc(in);
  if (first == EOF) return kEndOfCodes;
  // No phrase under this root is longer than its maxSubtreeLength, so further bytes could not
  // change the choice.
  const std::int32_t need =
      std::min(dictionary.entries[first].maxSubtreeLength, kLookaheadCapacity);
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
  // n counts only bytes really read, so this also holds after an early end of input: with 7 read
  // and a best length of 4, it moves back 3.
  if (length < n) std::fseek(in, static_cast<long>(length) - n, SEEK_CUR);
  return best;
}

void findLongestMatch(Code node, Code& best, std::int32_t n) {
  const std::int32_t base = dictionary.entries[node].length;
  std::int32_t bestLength = dictionary.entries[best].length;
  for (Code c = dictionary.entries[node].firstChild; c != kNoEntry;
       c = dictionary.entries[c].nextSibling) {
    const PhraseEntry& child = dictionary.entries[c];
    // Equal length is skipped too, so among equally long matches the first one met stays.
    if (child.maxSubtreeLength <= bestLength) continue;
    if (child.length > n) continue;
    // Past its prefix, a child spells its suffix.
    const Symbol* expected = lookahead.symbols + base;
    // `expected` is captured by reference because the suffix may arrive in several pieces, and
    // each must continue where the last stopped.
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
    // A matching child no longer than the best is still entered, since its descendants may be
    // longer.
    if (child.firstChild != kNoEntry) {
      findLongestMatch(c, best, n);
      bestLength = dictionary.entries[best].length;
    }
  }
}

namespace {

std::uint64_t load8(const unsigned char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

}  // namespace

Code matchLongestPhrase(const unsigned char* window, std::int32_t available,
                        std::int32_t* matchedLength) {
  Code best = window[0];
  std::int32_t bestLength = 1;
  if (available > 1 && hasRootChild(rootChildOf(window[0], window[1]))) {
    const TrieSlot* s = &matchIndex.rootChildren[rootChildOf(window[0], window[1])];
    const std::uint64_t firstWord = load8(window);
    if (available > 4) {
      // The next levels, if each adds one byte, and the next phrase's first level, which
      // most often starts one or two bytes on: fetch them while this level is read.
      for (std::int32_t length = 3; length <= 4; ++length) {
        __builtin_prefetch(&matchIndex.slots[trieSlotOf(0, length, firstWord)]);
      }
      for (std::int32_t next = 1; next <= 2; ++next) {
        const std::uint32_t index = rootChildOf(window[next], window[next + 1]);
        if (hasRootChild(index)) __builtin_prefetch(&matchIndex.rootChildren[index]);
      }
    }
    std::int32_t depth = 1;
    while (s->key != 0) {
      const std::int32_t end = s->depth & kDepthMask;
      if (end > available) break;
      // The key already matched the edge's first byte; from depth 1 to end 4, label is 2 and
      // window[2] and window[3] remain.
      const std::int32_t label = end - depth - 1;
      if (label > 0) {
        const std::uint64_t diff = s->label ^ load8(window + depth + 1);
        // Eight bytes need the whole word, as a shift by 64 is undefined.
        if (label < 8) {
          if ((diff & ((std::uint64_t{1} << (8 * label)) - 1)) != 0) break;
        } else if (diff != 0 ||
                   (label > 8 && matchingPhraseBytes(s->code, depth + 9, window + depth + 9,
                                                     label - 8) != label - 8)) {
          break;
        }
      }
      if ((s->depth & kTakenCode) != 0) {
        best = s->code;
        bestLength = end;
        // The next phrase starts here if this one ends here: fetch its first level.
        if (end + 1 < available) {
          const std::uint32_t index = rootChildOf(window[end], window[end + 1]);
          if (hasRootChild(index)) __builtin_prefetch(&matchIndex.rootChildren[index]);
        }
      }
      depth = end;
      // Bytes share the 32 filter bits, so a set bit may be another child's; the probe then yields
      // an empty slot, which ends the loop.
      if (depth >= available || (s->children & childBit(window[depth])) == 0) break;
      const std::uint32_t key = trieKey(s->node, window[depth]);
      s = findTrieChild(key, trieSlotOf(key, depth + 1, firstWord));
    }
  }
  if (matchedLength != nullptr) *matchedLength = bestLength;
  return best;
}

}  // namespace lzmw
