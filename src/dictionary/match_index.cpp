#include "dictionary/match_index.h"

#include <cstring>

// Huge pages are a Linux matter; elsewhere the index lives in ordinary pages.
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace lzmw {

#if defined(MADV_HUGEPAGE)
// Aligned to a huge page, so that it may be held in huge pages. Only there: other object
// formats allow less (a Windows object file at most 8 KiB).
constexpr std::size_t kIndexAlignment = std::size_t{1} << 21;
#else
constexpr std::size_t kIndexAlignment = alignof(MatchIndex);
#endif
alignas(kIndexAlignment) MatchIndex matchIndex;

namespace {

// The phrase being filed, from its prefix's end on, zero-padded so that a word may be read
// past its end.
unsigned char phraseBytes[kLookaheadCapacity + kHeadBytes];

// Where the child of `node` through `byte`, byte `length` - 1 of a string whose first eight
// bytes are `firstWord`, is or would be filed.
TrieSlot& slotFor(std::uint32_t node, unsigned char byte, std::int32_t length,
                  std::uint64_t firstWord) {
  const std::uint32_t key = trieKey(node, byte);
  const TrieSlot* s =
      matchIndex.trieBits == kTrieBits
          ? findTrieChild<kTrieBits>(key, trieSlotOf<kTrieBits>(key, length, firstWord))
          : findTrieChild<kSmallTrieBits>(key, trieSlotOf<kSmallTrieBits>(key, length, firstWord));
  return const_cast<TrieSlot&>(*s);
}

// Bytes [from, from + count) of the string of a node whose witness is `witness`.
std::uint64_t wordOfPhrase(Code witness, std::int32_t from, std::int32_t count) {
  unsigned char bytes[8] = {};
  std::int32_t filled = 0;
  visitPhrase(witness, from, count < 8 ? count : 8,
              [&](const unsigned char* piece, std::int32_t size, bool) {
                std::memcpy(bytes + filled, piece, static_cast<std::size_t>(size));
                filled += size;
                return true;
              });
  return loadWord(bytes);
}

// Spreads out the labels of the smallest aligned range around `code` that is sparse
// enough, so that there is room after `code`. Sparse enough means fewer than one entry in
// 2^(bits/2) labels; by 34 bits any range qualifies, so the loop always ends.
void relabelAround(Code code) {
  for (int bits = 1; bits < 64; ++bits) {
    const std::uint64_t base = matchIndex.orderLabel[code] & ~((std::uint64_t{1} << bits) - 1);
    const std::uint64_t top = base + ((std::uint64_t{1} << bits) - 1);
    Code first = code;
    while (matchIndex.orderPrev[first] != kNoEntry &&
           matchIndex.orderLabel[matchIndex.orderPrev[first]] >= base) {
      first = matchIndex.orderPrev[first];
    }
    std::uint64_t count = 0;
    for (Code c = first; c != kNoEntry && matchIndex.orderLabel[c] <= top;
         c = matchIndex.orderNext[c]) {
      ++count;
    }
    if ((count + 1) > (std::uint64_t{1} << (bits - bits / 2))) continue;
    const std::uint64_t step = (std::uint64_t{1} << bits) / (count + 1);
    std::uint64_t label = base;
    for (Code c = first; count-- > 0; c = matchIndex.orderNext[c], label += step) {
      matchIndex.orderLabel[c] = label;
    }
    return;
  }
}

// Places `code` right after `prefix` in the search's visiting order.
void insertInOrder(Code code, Code prefix) {
  auto gapAfter = [](Code c) {
    const Code next = matchIndex.orderNext[c];
    return (next == kNoEntry ? ~std::uint64_t{0} : matchIndex.orderLabel[next]) -
           matchIndex.orderLabel[c];
  };
  if (gapAfter(prefix) < 2) relabelAround(prefix);
  matchIndex.orderLabel[code] = matchIndex.orderLabel[prefix] + gapAfter(prefix) / 2;
  const Code next = matchIndex.orderNext[prefix];
  matchIndex.orderPrev[code] = prefix;
  matchIndex.orderNext[code] = next;
  matchIndex.orderNext[prefix] = code;
  if (next != kNoEntry) matchIndex.orderPrev[next] = code;
}

// Whether the search meets `a` before `b`.
bool visitedBefore(Code a, Code b) { return matchIndex.orderLabel[a] < matchIndex.orderLabel[b]; }

// Files a new leaf for `code` in `s`, under `parent` through bytes[0]; `bytes` run to the
// end of the code's phrase, `count` of them.
void addLeaf(TrieSlot& s, std::uint32_t parent, const unsigned char* bytes, std::int32_t count,
             std::int32_t length, Code code) {
  s.key = trieKey(parent, bytes[0]);
  s.node = matchIndex.nodeCount++;
  s.label = firstBytes(loadWord(bytes + 1), count - 1);
  s.depth = static_cast<std::uint16_t>(length | kTakenCode);
  s.code = static_cast<std::uint16_t>(code);
  s.children = 0;
}

std::uint32_t indexOfSlot(const TrieSlot& s) {
  return static_cast<std::uint32_t>(&s - matchIndex.slots);
}

TrieSlot* slotOfNode(std::uint32_t node) {
  if (node < kRootCount) return nullptr;
  return &matchIndex.slots[matchIndex.slotOfNode[node]];
}

// The trie of the 256 roots alone, in a table of 2^bits slots.
void clearTrie(std::int32_t bits) {
  // The tables start out zero (trieBits too): the first run of a process need not clear
  // them again, and no slot past the part in use is ever filled.
  if (matchIndex.trieBits != 0) {
    std::memset(matchIndex.rootChildBits, 0, sizeof matchIndex.rootChildBits);
    std::memset(matchIndex.slots, 0, sizeof(TrieSlot) << matchIndex.trieBits);
  }
  matchIndex.trieBits = bits;
  for (Code code = kRootCount; code < kMaxEntries; ++code) matchIndex.orderPrev[code] = kNotListed;
  // The roots are nodes 0 to 255, found without a probe; their relative order never
  // matters, since equal phrases begin with the same byte.
  for (Code root = 0; root < kRootCount; ++root) {
    matchIndex.nodeOfCode[root] = static_cast<std::uint32_t>(root);
    matchIndex.orderLabel[root] = static_cast<std::uint64_t>(root + 1) << 55;
    matchIndex.orderPrev[root] = root - 1;
    matchIndex.orderNext[root] = root + 1 < kRootCount ? root + 1 : kNoEntry;
  }
  matchIndex.nodeCount = kRootCount;
}

// Files the live entries below `code` again, in order, in the whole table: filed in the
// same order they make the same trie.
void growTrie(Code code) {
  clearTrie(kTrieBits);
  for (Code c = kRootCount; c < code; ++c) {
    if (isSearchable(c)) indexLiveEntry(c);
  }
}

}  // namespace

void resetMatchIndex() {
#ifdef MADV_HUGEPAGE
  // Every search probes a few places spread over megabytes: fewer, larger pages save the
  // page walks. Only where the index is in use whatever the trie: a huge page is held
  // whole as soon as any of it is touched.
  constexpr std::size_t kHugePage = std::size_t{1} << 21;
  constexpr std::size_t kInUse = sizeof(TrieSlot) << kSmallTrieBits;
  madvise(&matchIndex, kInUse / kHugePage * kHugePage, MADV_HUGEPAGE);
#endif
  clearTrie(kSmallTrieBits);
}

void indexLiveEntry(Code code) {
  const PhraseEntry& e = dictionary.entries[code];
  const Code prefix = e.parent;
  const std::int32_t length = e.length;
  // An empty suffix, or a prefix the index does not hold, only comes from codes that no
  // coder passes; such an entry can never be the longest match of anything new.
  if (matchIndex.orderPrev[prefix] == kNotListed || length <= dictionary.entries[prefix].length) {
    return;
  }
  // Each entry adds at most two nodes.
  if (matchIndex.trieBits == kSmallTrieBits && matchIndex.nodeCount + 2 > kSmallTrieNodes) {
    growTrie(code);
  }
  insertInOrder(code, prefix);
  std::int32_t depth = dictionary.entries[prefix].length;
  spellPhrase(code, depth, length - depth, phraseBytes + depth);
  std::memset(phraseBytes + length, 0, 8);
  const std::uint64_t firstWord = loadWord(e.head);
  std::uint32_t node = matchIndex.nodeOfCode[prefix];
  TrieSlot* parent = slotOfNode(node);  // null for a root
  for (;;) {
    const unsigned char* const bytes = phraseBytes + depth;  // from the next node's first on
    TrieSlot& s = slotFor(node, bytes[0], depth + 1, firstWord);
    if (s.key == 0) {
      addLeaf(s, node, bytes, length - depth, length, code);
      matchIndex.nodeOfCode[code] = s.node;
      matchIndex.slotOfNode[s.node] = indexOfSlot(s);
      if (parent != nullptr) {
        parent->children |= childBit(bytes[0]);
      } else {
        const std::uint32_t index = rootChildOf(static_cast<unsigned char>(node), bytes[0]);
        matchIndex.rootChildBits[index >> 6] |= std::uint64_t{1} << (index & 63);
      }
      return;
    }
    // How far the new phrase runs along this node's edge, its first byte already equal.
    const std::int32_t end = s.depth & kDepthMask;
    const std::int32_t edge = end - depth;
    const std::int32_t along = (length - depth < edge ? length - depth : edge) - 1;
    std::int32_t same = 1;
    if (along > 0) {
      const std::uint64_t diff =
          (s.label ^ loadWord(bytes + 1)) & firstBytes(~std::uint64_t{0}, along);
      if (diff != 0) {
        same += equalLeadingBytes(diff);
      } else {
        same += along < 8 ? along : 8;
        if (along > 8) same += matchingPhraseBytes(s.code, depth + 9, bytes + 9, along - 8);
      }
    }
    if (same == edge) {
      if (end == length) {
        // The same string under another code: the one the search meets first keeps it.
        matchIndex.nodeOfCode[code] = s.node;
        if ((s.depth & kTakenCode) == 0 || visitedBefore(code, s.code)) {
          s.depth = static_cast<std::uint16_t>(length | kTakenCode);
          s.code = static_cast<std::uint16_t>(code);
        }
        return;
      }
      parent = &s;
      node = s.node;
      depth = end;
      continue;
    }
    // The new phrase leaves the edge, or ends, `same` bytes along it: split the edge there.
    const TrieSlot below = s;
    const std::int32_t split = depth + same;
    const auto belowFirst = static_cast<unsigned char>(wordOfPhrase(below.code, split, 1));
    s.node = matchIndex.nodeCount++;
    s.label = firstBytes(below.label, same - 1);
    s.children = childBit(belowFirst);
    if (split == length) {
      s.depth = static_cast<std::uint16_t>(split | kTakenCode);
      s.code = static_cast<std::uint16_t>(code);
    } else {
      s.depth = static_cast<std::uint16_t>(split);
    }
    // Its string agrees with the new phrase's before the split, not at it.
    const std::uint64_t belowWord =
        split >= 8 ? firstWord
                   : firstBytes(firstWord, split) | std::uint64_t{belowFirst} << (8 * split);
    TrieSlot& moved = slotFor(s.node, belowFirst, split + 1, belowWord);
    moved = below;
    moved.key = trieKey(s.node, belowFirst);
    moved.label = wordOfPhrase(below.code, split + 1, end - split - 1);
    matchIndex.slotOfNode[s.node] = indexOfSlot(s);
    matchIndex.slotOfNode[moved.node] = indexOfSlot(moved);
    matchIndex.nodeOfCode[code] = s.node;
    if (split < length) {
      const unsigned char next = phraseBytes[split];
      TrieSlot& leaf = slotFor(s.node, next, split + 1, firstWord);
      addLeaf(leaf, s.node, phraseBytes + split, length - split, length, code);
      matchIndex.nodeOfCode[code] = leaf.node;
      matchIndex.slotOfNode[leaf.node] = indexOfSlot(leaf);
      s.children |= childBit(next);
    }
    return;
  }
}

}  // namespace lzmw
