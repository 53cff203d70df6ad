// The plain longest-match search: it reads ahead from a seekable stream and walks the tree
// of phrases as the table's child lists hold it. The compressor searches the byte trie of
// phrase_trie.h instead; this form is what that one is held to, choice for choice.
#pragma once

#include <cstdint>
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

}  // namespace lzmw
