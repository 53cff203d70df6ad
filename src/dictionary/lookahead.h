// Longest-match search of the phrase tree, in two forms that always agree: the read-ahead
// form over a seekable stream, and the fast form over symbols already in memory.
#pragma once

#include <cstdio>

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
// Needs the search index (initDictionary(true)).
Code matchLongestPhrase(const unsigned char* window, std::int32_t available,
                        std::int32_t* matchedLength = nullptr);

}  // namespace lzmw
