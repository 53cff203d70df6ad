#include "dictionary/lookahead.h"

#include <algorithm>
#include <cstring>

#include "dictionary/match_index.h"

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

std::uint64_t load8(const unsigned char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// Whether `count` bytes of the phrase of `code` from position `from` on equal the input at
// `input`, where the first eight of them are already known as `ahead` (zero past the
// phrase's end). The phrase itself is read only when it goes on past those eight.
bool sameBytes(std::uint64_t ahead, Code code, std::int32_t from, const unsigned char* input,
               std::int32_t count) {
  if (count <= 0) return true;
  const std::uint64_t seen = load8(input);
  if (count < 8) {
    const std::uint64_t mask = (std::uint64_t{1} << (8 * count)) - 1;
    return ((ahead ^ seen) & mask) == 0;
  }
  return ahead == seen && std::memcmp(dictionary.entries[code].bytes + from + 8, input + 8,
                                      static_cast<std::size_t>(count - 8)) == 0;
}

// Both searches below are findLongestMatch restricted to what can match: the children that
// add one symbol equal to the next input byte, and those that add more and agree on the
// first two, merged back into the child list's newest-first order; and of these only
// subtrees that hold a live phrase longer than the best so far. Everything they skip, the
// plain search would reject too.

void descendGrowing(Code node, const unsigned char* window, std::int32_t n, Code& best,
                    std::int32_t& bestLength) {
  const std::int32_t base = dictionary.entries[node].length;
  if (base >= n) return;
  const Symbol first = window[base];
  Code single = newestMatchChild(matchKey(node, first, kNoSymbol));
  Code longer = base + 1 < n ? newestMatchChild(matchKey(node, first, window[base + 1])) : kNoEntry;
  while (single != kNoEntry || longer != kNoEntry) {
    Code c;
    if (single > longer) {
      c = single;
      single = dictionary.entries[c].nextMatchSibling;
    } else {
      c = longer;
      longer = dictionary.entries[c].nextMatchSibling;
    }
    const PhraseEntry& child = dictionary.entries[c];
    if (child.maxLiveLength <= bestLength || child.length > n) continue;
    if (!sameBytes(load8(child.bytes + base + 2), c, base + 2, window + base + 2,
                   child.length - base - 2)) {
      continue;
    }
    if (child.length > bestLength) {
      best = c;
      bestLength = child.length;
    }
    if (child.maxLiveLength > child.length) descendGrowing(c, window, n, best, bestLength);
  }
}

void descendFrozen(const FrozenGroup& group, std::int32_t base, const unsigned char* window,
                   std::int32_t n, Code& best, std::int32_t& bestLength) {
  const FrozenChild* longer = frozenIndex.children + group.begin;
  const FrozenChild* const longerStop = longer + group.longer;
  const FrozenChild* single = longerStop;
  const FrozenChild* const singleStop = single + group.singles;
  const FrozenChild* longerEnd = longer;
  if (base + 1 < n) {
    // Those adding more start with the one that adds window[base + 1] next; their second
    // symbols lie apart in a compact array, cheaper to search than the records.
    const std::uint8_t second = window[base + 1];
    const std::uint8_t* const seconds = frozenIndex.childSecond;
    std::uint32_t from = group.begin;
    const std::uint32_t to = group.begin + group.longer;
    from = static_cast<std::uint32_t>(std::lower_bound(seconds + from, seconds + to, second) -
                                      seconds);
    std::uint32_t upto = from;
    while (upto != to && seconds[upto] == second) ++upto;
    longer = frozenIndex.children + from;
    longerEnd = frozenIndex.children + upto;
  }
  while (single != singleStop || longer != longerEnd) {
    const FrozenChild* c;
    if (longer == longerEnd || (single != singleStop && single->code > longer->code)) {
      c = single++;
    } else {
      c = longer++;
    }
    if (c->maxLiveLength <= bestLength || c->length > n) continue;
    if (!sameBytes(c->ahead, c->code, base + 2, window + base + 2, c->length - base - 2)) {
      continue;
    }
    if (c->length > bestLength) {
      best = c->code;
      bestLength = c->length;
    }
    if (c->maxLiveLength <= c->length || c->length >= n) continue;
    const std::uint8_t next = window[c->length];
    if (c->groupCount == 1) {
      if (c->onlyFirst == next) descendFrozen(c->only, c->length, window, n, best, bestLength);
      continue;
    }
    for (std::uint32_t g = c->groups; g != c->groups + c->groupCount; ++g) {
      if (frozenIndex.groupFirst[g] == next) {
        descendFrozen(frozenIndex.groups[g], c->length, window, n, best, bestLength);
        break;
      }
    }
  }
}

}  // namespace

Code matchLongestPhrase(const unsigned char* window, std::int32_t available,
                        std::int32_t* matchedLength) {
  const Code root = window[0];
  Code best = root;
  std::int32_t bestLength = 1;
  if (frozenIndex.built) {
    // The next phrase starts one or two bytes on, most often: start fetching the groups it
    // will look up first while this search runs.
    if (available > 4) {
      for (int next = 1; next <= 2; ++next) {
        __builtin_prefetch(&frozenIndex.rootGroups[window[next] * 256 + window[next + 1]]);
      }
    }
    if (available > 1) {
      descendFrozen(frozenIndex.rootGroups[root * 256 + window[1]], 1, window, available, best,
                    bestLength);
    }
  } else {
    descendGrowing(root, window, available, best, bestLength);
  }
  if (matchedLength != nullptr) *matchedLength = bestLength;
  return best;
}

}  // namespace lzmw
