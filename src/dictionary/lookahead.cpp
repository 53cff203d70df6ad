#include "dictionary/lookahead.h"

#include <algorithm>
#include <cstring>

namespace lzmw {

LookaheadBuffer lookahead;

Code readPhrase(std::FILE* in) {
  const int first = std::fgetc(in);
  if (first == EOF) return kEndOfCodes;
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
  if (length < n) std::fseek(in, static_cast<long>(length) - n, SEEK_CUR);
  return best;
}

void findLongestMatch(Code node, Code& best, std::int32_t n) {
  const std::int32_t base = dictionary.entries[node].length;
  std::int32_t bestLength = dictionary.entries[best].length;
  for (Code c = dictionary.entries[node].firstChild; c != kNoEntry;
       c = dictionary.entries[c].nextSibling) {
    const PhraseEntry& child = dictionary.entries[c];
    if (child.maxSubtreeLength <= bestLength) continue;
    if (child.length > n) continue;
    bool matches = true;
    for (std::int32_t i = base; i < child.length; ++i) {
      if (child.symbols[i] != lookahead.symbols[i]) {
        matches = false;
        break;
      }
    }
    if (!matches) continue;
    if (child.length > bestLength) {
      best = c;
      bestLength = child.length;
    }
    if (child.firstChild != kNoEntry) {
      findLongestMatch(c, best, n);
      bestLength = dictionary.entries[best].length;
    }
  }
}

namespace {

// findLongestMatch restricted to what can match: children continuing with the next symbol
// (their own list keeps the newest-first order) and subtrees holding a live phrase that is
// longer than the best so far. Everything it skips the plain search would reject too.
void descendMatching(Code node, const Symbol* window, std::int32_t n, Code& best,
                     std::int32_t& bestLength) {
  const std::int32_t base = dictionary.entries[node].length;
  if (base >= n) return;
  for (Code c = newestMatchChild(node, window[base]); c != kNoEntry;
       c = dictionary.entries[c].nextMatchSibling) {
    const PhraseEntry& child = dictionary.entries[c];
    if (child.maxLiveLength <= bestLength || child.length > n) continue;
    const std::size_t rest = static_cast<std::size_t>(child.length - base - 1);
    if (std::memcmp(child.symbols + base + 1, window + base + 1, rest * sizeof(Symbol)) != 0) {
      continue;
    }
    if (child.length > bestLength) {
      best = c;
      bestLength = child.length;
    }
    if (child.maxLiveLength > child.length) descendMatching(c, window, n, best, bestLength);
  }
}

}  // namespace

Code matchLongestPhrase(const Symbol* window, std::int32_t available) {
  const Code root = window[0];
  Code best = root;
  std::int32_t bestLength = 1;
  descendMatching(root, window, available, best, bestLength);
  return best;
}

}  // namespace lzmw
