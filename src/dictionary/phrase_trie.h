// The search index: a path-compressed byte trie of every live phrase (kLookaheadCapacity
// bytes or fewer, the only ones a search can take). Each node spells one string and holds
// the code the read-ahead search would pick for it: among equal phrases, the one its
// depth-first, newest-first walk meets first. The longest match is then the deepest node
// with a code on the input's path, one probe a level.
//
// When a new entry spells a node's string already, which of the two that walk meets first
// is read off the tree of prefixes: the walk visits a parent before its children, and
// children newest first, so the two paths from the root part below their last common
// entry, and the newer branch there is met first. Jump pointers find that entry in a few
// steps whatever the depth.
#pragma once

#include <cstdint>

#include "dictionary/phrase_table.h"
#include "dictionary/word.h"

namespace lzmw {

// One trie node, filed under its parent node and the first byte that follows the parent's
// string. 24 bytes.
struct TrieSlot {
  std::uint32_t key;  // (parent node << 8 | byte) + 1; 0 when the slot is empty
  // This node's number, under which its own children are filed (the bits of kNodeMask);
  // above them, where its edge starts when that is among the first kHashedBytes bytes of
  // its string, or 0 (what placed it in the table), a few bits of the hash that placed it
  // (finerHashBits), and how far it lies past its home.
  std::uint32_t node;
  // Its string's bytes after that first one, up to eight, zero past the node's end;
  // further ones are read from the phrase of `code`.
  std::uint64_t label;
  std::uint16_t depth;  // the length of its string, with kTakenCode when `code` spells it
  // With kTakenCode, the code the search takes for exactly its string; otherwise a live
  // code whose phrase begins with its string.
  std::uint16_t code;
  std::uint32_t children;  // bit childBit(b) for the first byte b of each child
};

inline constexpr std::uint16_t kTakenCode = 0x8000;
inline constexpr std::uint16_t kDepthMask = 0x7FFF;
// A node whose edge starts among its string's first kHashedBytes bytes is placed by them.
inline constexpr int kHashedBytes = 8;
inline constexpr int kNodeBits = 17;
inline constexpr std::uint32_t kNodeMask = (1u << kNodeBits) - 1;
inline constexpr int kStartBits = 3;
inline constexpr int kFinerBits = 3;
inline constexpr int kFinerPosition = kNodeBits + kStartBits;
inline constexpr int kShiftPosition = kFinerPosition + kFinerBits;
inline constexpr std::uint32_t kLongestKeptShift = (1u << (32 - kShiftPosition)) - 1;

// Every size of the table but the largest is a power of two, up to 2^kLargestPowerBits. Each
// node keeps kFinerBits bits of the hash that placed it, those just below the bits that place
// it in a table of 2^(kLargestPowerBits - kFinerBits) slots: in such a table or a larger one,
// its home and these give the hash's top kLargestPowerBits bits, and so its home in a larger
// one up to 2^kLargestPowerBits. Growing there needs no hash worked out again.
inline constexpr int kLargestPowerBits = 17;

inline std::uint32_t finerHashBits(std::uint32_t hash) {
  return hash >> (32 - kLargestPowerBits) & ((1u << kFinerBits) - 1);
}

inline std::uint32_t nodeField(std::uint32_t node, std::int32_t start, std::uint32_t hash,
                               std::uint32_t shift) {
  return node | static_cast<std::uint32_t>(start < kHashedBytes ? start : 0) << kNodeBits |
         finerHashBits(hash) << kFinerPosition | shift << kShiftPosition;
}
inline std::int32_t startOf(const TrieSlot& s) {
  return static_cast<std::int32_t>(s.node >> kNodeBits & ((1u << kStartBits) - 1));
}
inline std::uint32_t shiftOf(const TrieSlot& s) { return s.node >> kShiftPosition; }

// Where the search found its phrase: the phrase's node, and for a node that is not a root
// the slot it was in then, while the table had grown `growths` times (0: unknown). Filing the
// next entry from there spares a walk from the root. `home` is where the probe for that
// entry's node starts, the node's child through the byte after the phrase, and `hash` the
// hash it comes from: the search fetches that slot, and the filing need not hash again.
struct TriePlace {
  std::uint32_t node;
  std::uint32_t slot;
  std::uint32_t growths;
  std::uint32_t home;
  std::uint32_t hash;
};

// Nodes are filed in an open-addressed table. One whose edge starts among the first eight
// bytes of its string is filed at the hash of the bytes up to its first: the input gives
// that hash before the parent is even read, so the levels a search will probe next can be
// fetched early, all of them where the first levels add a byte each, as most short phrases'
// do. Deeper ones are filed at the hash of their key. The key, not the hash, decides a
// match.
//
// The hash is simple tabulation over tables drawn at random for each run: whoever writes
// the input cannot aim nodes at one place of the table, and probes stay short whatever the
// input. The output never depends on it: only where nodes lie does.
//
// The table starts small and grows with the trie, so that a small input touches little
// memory; it stays at most three in four full. At most two nodes per live entry, so it
// never needs more than kMaxSlots.
inline constexpr std::uint32_t kFirstSlots = 4096;
inline constexpr std::uint32_t kMaxNodes = kRootCount + 2 * (kMaxEntries - kRootCount);
inline constexpr std::uint32_t kMaxSlots = kMaxNodes / 3 * 4 + 4;
static_assert(kMaxNodes <= kNodeMask + 1);
// Doubled from kFirstSlots, the size below the largest is 2^kLargestPowerBits.
static_assert((kFirstSlots & (kFirstSlots - 1)) == 0 && kFirstSlots < (1u << kLargestPowerBits) &&
              (1u << kLargestPowerBits) < kMaxSlots && kMaxSlots <= (2u << kLargestPowerBits));

// The tree depth of an entry held but not yet placed: deeper than any, since a chain of
// every entry is 65,281 deep.
inline constexpr std::uint16_t kUnplacedDepth = 0xFFFF;

// 4 MiB of nodes at most (3 MiB for most inputs of a megabyte or more, less for smaller
// ones), 256 KiB for the tree of prefixes, 20 KiB more; the decoder never touches it.
struct alignas(kLargePageBytes) MatchIndex {
  // The first slotCount of `slots` are in use. These fields, which every run writes, come
  // first: on the large page that the table starts on, so that a run that asks for that page
  // faults once for both.
  std::uint32_t slotCount;
  std::uint32_t growAt;        // the node count past which the table grows
  std::uint32_t nodeCount;     // roots are nodes 0 to 255
  std::uint32_t longestShift;  // no node lies further than this past its home
  std::uint32_t growths;       // how often the table has grown this run
  std::int64_t expectedBytes;  // the input's size, if known; -1 otherwise
  std::int64_t codedBytes;     // input coded this run, as far as entries were made of it
  // Tables of the hash: by byte position for a string's first kHashedBytes bytes; then for
  // a key, which has 25 bits at most, by its byte, the next nine bits and the eight above
  // them. 12 KiB.
  std::uint32_t hashTables[kHashedBytes][256];
  std::uint32_t keyLow[256];
  std::uint32_t keyMiddle[512];
  std::uint32_t keyHigh[256];
  // The bit of each byte in a node's filter of children, drawn with the tables. 1 KiB.
  std::uint32_t childBits[256];
  // Which children the roots have, by their first two bytes, 8 KiB: it stays cached, and
  // most short phrases end at a root without a child for the byte after it.
  std::uint64_t rootChildBits[kRootCount * 256 / 64];
  // Each entry's place in the tree of prefixes: its depth plus one (a root's is 1),
  // kUnplacedDepth for one held whose place is not worked out yet, or 0 for an entry the
  // index does not hold; and an ancestor to jump to, far up or its parent, such that any
  // ancestor is a few jumps away. 256 KiB.
  std::uint16_t treeDepth[kMaxEntries];
  std::uint16_t treeJump[kMaxEntries];
  Code listedCount;  // no code from here on is held
  // Last, so that the part a small trie never uses lies after the part in use, and is
  // never touched: it then takes no memory.
  alignas(64) TrieSlot slots[kMaxSlots];
};

extern MatchIndex matchIndex;

// Most searches end at a node without the child they need: this filter ends them there
// without a probe.
inline std::uint32_t childBit(unsigned char byte) { return matchIndex.childBits[byte]; }

// The bit in rootChildBits of the child of root `first` through `second`.
inline std::uint32_t rootChildOf(unsigned char first, unsigned char second) {
  return std::uint32_t{first} << 8 | second;
}

inline bool hasRootChild(std::uint32_t index) {
  return (matchIndex.rootChildBits[index >> 6] >> (index & 63) & 1) != 0;
}

// Every key has 25 bits at most, which the hash of keys takes in three parts.
static_assert((std::uint64_t{kMaxNodes} << 8) < (std::uint64_t{1} << 25));

inline std::uint32_t trieKey(std::uint32_t node, unsigned char byte) {
  return (node << 8 | byte) + 1;
}

// The hash of a string's first `count` bytes, from that of its first count - 1; `byte` is
// the last of them.
inline std::uint32_t extendHash(std::uint32_t hash, unsigned char byte, int count) {
  return hash ^ matchIndex.hashTables[count - 1][byte];
}

// The hash of the first `count` (0 to kHashedBytes) bytes at `bytes`.
inline std::uint32_t prefixHash(const unsigned char* bytes, int count) {
  std::uint32_t hash = 0;
  for (int i = 1; i <= count; ++i) hash = extendHash(hash, bytes[i - 1], i);
  return hash;
}

// The hashes of a string's first 0 to kHashedBytes bytes, by count, from the string at
// `bytes` (kHashedBytes of them readable). Worked out before a walk starts, all at once:
// they then cost no branch, and lie off the path from one level's probe to the next.
struct StringHashes {
  std::uint32_t of[kHashedBytes + 1];
};

inline StringHashes hashesOf(const unsigned char* bytes) {
  StringHashes hashes;
  hashes.of[0] = 0;
  for (int count = 1; count <= kHashedBytes; ++count) {
    hashes.of[count] = extendHash(hashes.of[count - 1], bytes[count - 1], count);
  }
  return hashes;
}

inline std::uint32_t keyHash(std::uint32_t key) {
  return matchIndex.keyLow[key & 0xFF] ^ matchIndex.keyMiddle[key >> 8 & 0x1FF] ^
         matchIndex.keyHigh[key >> 17 & 0xFF];
}

// Where the search for a child starts, from its hash, in a table of `slotCount` slots (the
// count is passed on, not read again, so that a loop keeps it in a register however it
// writes to memory).
inline std::uint32_t homeSlot(std::uint32_t hash, std::uint32_t slotCount) {
  return static_cast<std::uint32_t>((std::uint64_t{hash} * slotCount) >> 32);
}

// The home of the child under `key` whose edge starts at byte `start` of a string with
// `hashes`.
inline std::uint32_t childHome(std::uint32_t key, std::int32_t start, const StringHashes& hashes,
                               std::uint32_t slotCount) {
  return homeSlot(start < kHashedBytes ? hashes.of[start + 1] : keyHash(key), slotCount);
}

// The slot of the child filed under `key`, starting at `slot`; an empty slot if there is
// none.
inline const TrieSlot* findTrieChild(std::uint32_t key, std::uint32_t slot,
                                     std::uint32_t slotCount) {
  for (;;) {
    const TrieSlot& s = matchIndex.slots[slot];
    if (s.key == key || s.key == 0) return &s;
    if (++slot == slotCount) slot = 0;
  }
}

void resetMatchIndex();
// The input this run codes has `inputBytes` in all (-1: unknown, which also forgets a size
// given before). Each growth of the table then goes straight to about the size the whole
// input will need, by the rate at which the input has made nodes so far, sparing the moves
// of growing there step by step; an input that takes large pages starts with the table the
// index's first one holds. Only where nodes lie depends on it, never the output, and no
// size asks for more than the table of a full trie.
void sizeMatchIndexFor(std::int64_t inputBytes);
// For a run whose input is kLargeTableInput or more, before the index is reset: the large
// page that holds its counts and the table's first part.
void preferLargeIndexPages();
// For a run with enough input to fill the table's first part before it grows: writes its
// pages while the trie holds no node, before searches read them (a page read first faults
// again when written). A run that codes only a few bytes is better off without.
void prepareMatchIndex();
// Files a new well-formed live entry; addPhrase calls it. Spells the phrase out and finds
// its prefix's node from the root.
void indexLiveEntry(Code code);

// addPhrase for the compressor, which holds the two phrases' bytes one after the other at
// `phrase` (kBytePadding readable after them), knows their lengths and where it found the
// prefix: the same entry, made without reading the table.
void addCodedPhrase(Code prefixCode, Code suffixCode, const unsigned char* phrase,
                    std::int32_t prefixLength, std::int32_t suffixLength,
                    const TriePlace& prefixPlace);
// The same for a table with room for the entry that keeps the search index alone
// (initDictionary(kFastSearch)): a call per phrase coded spares the tests.
void addSearchedPhrase(Code prefixCode, Code suffixCode, const unsigned char* phrase,
                       std::int32_t prefixLength, std::int32_t suffixLength,
                       const TriePlace& prefixPlace);

// How many of the bytes [offset, offset + count) of the phrase of `code` equal those at
// `data`, which lie at `at` in the input (or -1 when unknown), as matchingPhraseBytes; for
// the search's long labels. Input that follows a long phrase a byte at a time, the phrase's
// tails one after another, would have every search compare the same bytes again: the
// comparison before is remembered, and a phrase whose halves lead to this one, shifted by
// as much as the input moved on, takes its agreement from it.
std::int32_t matchingLabelBytes(Code code, std::int32_t offset, const unsigned char* data,
                                std::int32_t count, std::int64_t at);
// Forgets that comparison: the input's positions start again.
void forgetLabelComparison();

// The same choice as readPhrase for input whose next bytes are `window`, of which
// `available` (1 to kLookaheadCapacity) are known; consumes nothing. The window must stay
// readable for kBytePadding bytes past those. The phrase's length goes to `matchedLength`,
// and where its node is to `place`; `windowAt` is where the window lies in the input, if
// known. Needs the search index (kFastSearch). Inline, since it
// is most of the compressor's loop: there its state stays in registers from one phrase to
// the next, and what a caller does not ask for is never worked out.
LZMW_ALWAYS_INLINE Code matchLongestPhrase(const unsigned char* window, std::int32_t available,
                                           std::int32_t* matchedLength = nullptr,
                                           TriePlace* place = nullptr, std::int64_t windowAt = -1) {
  Code best = window[0];
  std::int32_t bestLength = 1;
  const TrieSlot* bestSlot = nullptr;  // none for a root
  if (place == nullptr && available > 3) {
    // Most phrases are a few bytes long: the next one's first level, were this one two
    // bytes long, is fetched while this one is searched (one byte ahead costs more than it
    // saves). While the table grows, the filing between two searches gives the last fetch
    // the time this would.
    prefetch(&matchIndex.slots[homeSlot(prefixHash(window + 2, 2), matchIndex.slotCount)]);
  }
  StringHashes hashes;  // set where bestSlot is
  if (available > 1 && hasRootChild(rootChildOf(window[0], window[1]))) {
    const std::uint32_t slotCount = matchIndex.slotCount;
    hashes = hashesOf(window);
    const std::uint32_t rootKey = trieKey(window[0], window[1]);
    const TrieSlot* s = findTrieChild(rootKey, homeSlot(hashes.of[2], slotCount), slotCount);
    if (available > kHashedBytes) {
      // The next levels, if each adds one byte: fetch them while this level is read.
      for (int level = 3; level <= kHashedBytes; ++level) {
        prefetch(&matchIndex.slots[homeSlot(hashes.of[level], slotCount)]);
      }
    }
    // A whole read-ahead holds every node's string (none is longer): only a shorter window
    // needs its end tested.
    const bool whole = available >= kLookaheadCapacity;
    std::int32_t depth = 1;
    while (s->key != 0) {
      const std::int32_t end = s->depth & kDepthMask;
      if (!whole && end > available) break;
      const std::int32_t label = end - depth - 1;
      const std::uint64_t diff = s->label ^ loadWord(window + depth + 1);
      if (label > 8) {
        if (diff != 0 ||
            matchingLabelBytes(s->code, depth + 9, window + depth + 9, label - 8,
                               windowAt < 0 ? -1 : windowAt + depth + 9) != label - 8) {
          break;
        }
      } else if ((diff & kLowBytes[label]) != 0) {
        break;
      }
      // Whether this node's own code is taken is as good as random: select without a branch.
      const std::int32_t taken = -static_cast<std::int32_t>(s->depth >> 15);
      best ^= (best ^ s->code) & taken;
      bestLength ^= (bestLength ^ end) & taken;
      if (place != nullptr) bestSlot = taken != 0 ? s : bestSlot;
      depth = end;
      // At the window's end no child can be taken; a node at the longest depth has none.
      if ((!whole && depth >= available) || (s->children & childBit(window[depth])) == 0) break;
      const std::uint32_t key = trieKey(s->node & kNodeMask, window[depth]);
      s = findTrieChild(key, childHome(key, depth, hashes, slotCount), slotCount);
    }
    // The next phrase starts where this one ends: fetch its first level. The window has
    // padding past `available`, so a word there can be read.
    const unsigned char* const next = window + bestLength;
    prefetch(&matchIndex.slots[homeSlot(prefixHash(next, 2), slotCount)]);
  }
  if (matchedLength != nullptr) *matchedLength = bestLength;
  if (place != nullptr) {
    // The next entry is this phrase and the next one, filed under this node through the
    // byte after it (padding when no phrase follows, and then nothing is filed).
    std::uint32_t node = static_cast<std::uint32_t>(best);
    std::uint32_t slot = 0;
    std::uint32_t hash = 0;
    if (bestSlot == nullptr) {
      hash = prefixHash(window, 2);
    } else {
      node = bestSlot->node & kNodeMask;
      slot = static_cast<std::uint32_t>(bestSlot - matchIndex.slots);
      hash = bestLength < kHashedBytes ? hashes.of[bestLength + 1]
                                       : keyHash(trieKey(node, window[bestLength]));
    }
    const std::uint32_t home = homeSlot(hash, matchIndex.slotCount);
    prefetch(&matchIndex.slots[home]);
    *place = TriePlace{node, slot, matchIndex.growths, home, hash};
  }
  return best;
}

}  // namespace lzmw
