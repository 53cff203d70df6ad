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
// readable for kBytePadding bytes past those. The phrase's length goes to `matchedLength`,
// and where its node is to `place`. Needs the search index (kFastSearch). Inline, since it
// is most of the compressor's loop: there its state stays in registers from one phrase to
// the next, and what a caller does not ask for is never worked out.
LZMW_ALWAYS_INLINE Code matchLongestPhrase(const unsigned char* window, std::int32_t available,
                                           std::int32_t* matchedLength = nullptr,
                                           TriePlace* place = nullptr) {
  Code best = window[0];
  std::int32_t bestLength = 1;
  const TrieSlot* bestSlot = nullptr;  // none for a root
  if (available > 1 && hasRootChild(rootChildOf(window[0], window[1]))) {
    const std::uint32_t slotCount = matchIndex.slotCount;
    const StringHashes hashes = hashesOf(window);
    const std::uint32_t rootKey = trieKey(window[0], window[1]);
    const TrieSlot* s = findTrieChild(rootKey, homeSlot(hashes.of[2], slotCount), slotCount);
    if (available > 4) {
      // The next levels, if each adds one byte: fetch them while this level is read.
      prefetch(&matchIndex.slots[homeSlot(hashes.of[3], slotCount)]);
      prefetch(&matchIndex.slots[homeSlot(hashes.of[4], slotCount)]);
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
      } else if ((diff & kLowBytes[label]) != 0) {
        break;
      }
      // Whether this node's own code is taken is as good as random: select without a branch.
      const std::int32_t taken = -static_cast<std::int32_t>(s->depth >> 15);
      best = (s->code & taken) | (best & ~taken);
      bestLength = (end & taken) | (bestLength & ~taken);
      if (place != nullptr) bestSlot = taken != 0 ? s : bestSlot;
      // The next phrase starts where this one ends: fetch its first level. The window
      // has padding past `available`, so a word there can be read.
      const unsigned char* const next = window + bestLength;
      prefetch(&matchIndex
                    .slots[homeSlot(extendHash(extendHash(0, next[0], 1), next[1], 2), slotCount)]);
      depth = end;
      if (depth >= available || (s->children & childBit(window[depth])) == 0) break;
      const std::uint32_t key = trieKey(s->node & kNodeMask, window[depth]);
      s = findTrieChild(key, childHome(key, depth, hashes, slotCount), slotCount);
    }
  }
  if (matchedLength != nullptr) *matchedLength = bestLength;
  if (place != nullptr) {
    *place = bestSlot == nullptr
                 ? TriePlace{static_cast<std::uint32_t>(best), 0, 0}
                 : TriePlace{bestSlot->node & kNodeMask,
                             static_cast<std::uint32_t>(bestSlot - matchIndex.slots),
                             matchIndex.growths};
  }
  return best;
}

}  // namespace lzmw
