// Longest-match search of the phrase tree, in two forms that always agree: the read-ahead
// form over a seekable stream, and the fast form over symbols already in memory.
#pragma once

#include <cstdint>
#include <cstdio>

#include "dictionary/match_index.h"
#include "dictionary/phrase_table.h"

namespace lzmw {

struct LookaheadBuffer {
  Symbol symbols[kLookaheadCapacity];
};

extern LookaheadBuffer lookahead;

// Consumes the longest phrase the input continues with and returns its code, or kEndOfCodes
// at the end of the input. Reads ahead at most kLookaheadCapacity bytes and seeks back over
// what the phrase does not cover.
Code readPhrase(std::FILE* in);

// Searches the children of `node` (whose phrase already matches) for a strictly longer match
// among the first n symbols of the lookahead buffer; depth first, newest child first.
void findLongestMatch(Code node, Code& best, std::int32_t n);

// The same choice as readPhrase for input whose next bytes are `window`, of which
// `available` (1 to kLookaheadCapacity) are known; consumes nothing. The window must stay
// readable for kBytePadding bytes past those. The phrase's length goes to `matchedLength`.
// Needs the search index (initDictionary(true)). Inline, since it is most of the
// compressor's loop: there its state stays in registers from one phrase to the next.
inline Code matchLongestPhrase(const unsigned char* window, std::int32_t available,
                               std::int32_t* matchedLength = nullptr);

// The bytes of a label that a node's edge uses, by their count.
// clang-format off
inline constexpr std::uint64_t kLabelMask[9] = {
    0, 0xFF, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF, 0xFFFFFFFFFF, 0xFFFFFFFFFFFF, 0xFFFFFFFFFFFFFF,
    ~std::uint64_t{0}};
// clang-format on

// matchLongestPhrase on a trie of 2^Bits slots.
template <std::int32_t Bits>
inline Code matchTriePhrase(const unsigned char* window, std::int32_t available,
                            std::int32_t* matchedLength) {
  Code best = window[0];
  std::int32_t bestLength = 1;
  if (available > 1 && hasRootChild(rootChildOf(window[0], window[1]))) {
    const std::uint64_t firstWord = loadWord(window);
    const std::uint32_t rootKey = trieKey(window[0], window[1]);
    const TrieSlot* s = findTrieChild<Bits>(rootKey, trieSlotOf<Bits>(rootKey, 2, firstWord));
    if (available > 4) {
      // The next levels, if each adds one byte: fetch them while this level is read.
      for (std::int32_t length = 3; length <= 4; ++length) {
        prefetch(&matchIndex.slots[trieSlotOf<Bits>(0, length, firstWord)]);
      }
    }
    std::int32_t depth = 1;
    while (s->key != 0) {
      const std::int32_t end = s->depth & kDepthMask;
      if (end > available) break;
      const std::int32_t label = end - depth - 1;
      const std::uint64_t diff = s->label ^ loadWord(window + depth + 1);
      if (label > 8) {
        if (diff != 0 ||
            matchingPhraseBytes(s->code, depth + 9, window + depth + 9, label - 8) != label - 8) {
          break;
        }
      } else if ((diff & kLabelMask[label]) != 0) {
        break;
      }
      // Whether this node's own code is taken is as good as random: select without a branch.
      const std::int32_t taken = -static_cast<std::int32_t>(s->depth >> 15);
      best = (s->code & taken) | (best & ~taken);
      bestLength = (end & taken) | (bestLength & ~taken);
      // The next phrase starts where this one ends: fetch its first level. The window
      // has padding past `available`, so a word there can be read.
      prefetch(&matchIndex.slots[trieSlotOf<Bits>(0, 2, loadWord(window + bestLength))]);
      depth = end;
      if (depth >= available || (s->children & childBit(window[depth])) == 0) break;
      const std::uint32_t key = trieKey(s->node, window[depth]);
      s = findTrieChild<Bits>(key, trieSlotOf<Bits>(key, depth + 1, firstWord));
    }
  }
  if (matchedLength != nullptr) *matchedLength = bestLength;
  return best;
}

inline Code matchLongestPhrase(const unsigned char* window, std::int32_t available,
                               std::int32_t* matchedLength) {
  return matchIndex.trieBits == kTrieBits
             ? matchTriePhrase<kTrieBits>(window, available, matchedLength)
             : matchTriePhrase<kSmallTrieBits>(window, available, matchedLength);
}

}  // namespace lzmw
