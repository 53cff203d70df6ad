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

// Whether `count` bytes of a phrase at `phrase` equal the input at `input`, where the first
// eight of them are already known as `ahead` (zero past the phrase's end).
bool sameBytes(std::uint64_t ahead, const unsigned char* phrase, const unsigned char* input,
               std::int32_t count) {
  if (count <= 0) return true;
  const std::uint64_t seen = load8(input);
  if (count < 8) {
    const std::uint64_t mask = (std::uint64_t{1} << (8 * count)) - 1;
    return ((ahead ^ seen) & mask) == 0;
  }
  return ahead == seen &&
         std::memcmp(phrase + 8, input + 8, static_cast<std::size_t>(count - 8)) == 0;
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
    const unsigned char* rest = child.bytes + base + 2;
    if (!sameBytes(load8(rest), rest, window + base + 2, child.length - base - 2)) continue;
    if (child.length > bestLength) {
      best = c;
      bestLength = child.length;
    }
    if (child.maxLiveLength > child.length) descendGrowing(c, window, n, best, bestLength);
  }
}

void descendFrozen(Code node, std::int32_t base, const unsigned char* window, std::int32_t n,
                   Code& best, std::int32_t& bestLength) {
  if (base >= n) return;
  const FrozenGroup* group = frozenGroupOf(node, window[base]);
  if (group == nullptr) return;
  const FrozenChild* single = frozenIndex.children + group->singles;
  const FrozenChild* singlesEnd = frozenIndex.children + group->end;
  const FrozenChild* longer = singlesEnd;
  const FrozenChild* longerEnd = singlesEnd;
  if (base + 1 < n) {
    const Symbol second = window[base + 1];
    const FrozenChild* from = frozenIndex.children + group->begin;
    const FrozenChild* to = frozenIndex.children + group->singles;
    if (to - from > 8) {
      from = std::lower_bound(from, to, second,
                              [](const FrozenChild& c, Symbol s) { return c.second < s; });
    } else {
      while (from != to && from->second < second) ++from;
    }
    longer = from;
    longerEnd = from;
    while (longerEnd != to && longerEnd->second == second) ++longerEnd;
  }
  while (single != singlesEnd || longer != longerEnd) {
    const FrozenChild* c;
    if (longer == longerEnd || (single != singlesEnd && single->code > longer->code)) {
      c = single++;
    } else {
      c = longer++;
    }
    if (c->maxLiveLength <= bestLength || c->length > n) continue;
    const std::int32_t count = c->length - base - 2;
    if (count > 0) {
      const std::uint64_t seen = load8(window + base + 2);
      if (count < 8) {
        if (((c->ahead ^ seen) & ((std::uint64_t{1} << (8 * count)) - 1)) != 0) continue;
      } else if (c->ahead != seen ||
                 std::memcmp(dictionary.entries[c->code].bytes + base + 10, window + base + 10,
                             static_cast<std::size_t>(count - 8)) != 0) {
        continue;
      }
    }
    if (c->length > bestLength) {
      best = c->code;
      bestLength = c->length;
    }
    if (c->maxLiveLength > c->length)
      descendFrozen(c->code, c->length, window, n, best, bestLength);
  }
}

}  // namespace

Code matchLongestPhrase(const unsigned char* window, std::int32_t available) {
  const Code root = window[0];
  Code best = root;
  std::int32_t bestLength = 1;
  if (frozenIndex.built) {
    descendFrozen(root, 1, window, available, best, bestLength);
  } else {
    descendGrowing(root, window, available, best, bestLength);
  }
  return best;
}

}  // namespace lzmw
