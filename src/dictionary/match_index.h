// The search index: a path-compressed byte trie of every live phrase (kLookaheadCapacity
// bytes or fewer, the only ones a search can take). Each node spells one string and holds
// the code the read-ahead search would pick for it: among equal phrases, the one its
// depth-first, newest-first walk meets first. The longest match is then the deepest node
// with a code on the input's path, one probe a level.
//
// That walk's order is kept as a list with sortable labels: a new entry always comes right
// after its prefix (it is the prefix's newest child and has no children yet), so it takes
// a node from an older code y exactly when its prefix comes before y.
#pragma once

#include <cstdint>

#include "dictionary/phrase_table.h"
#include "dictionary/word.h"

namespace lzmw {

// One trie node, filed under its parent node and the first byte that follows the parent's
// string. 24 bytes.
struct TrieSlot {
  std::uint32_t key;   // (parent node << 8 | byte) + 1; 0 when the slot is empty
  std::uint32_t node;  // this node's number, under which its own children are filed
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

// Most searches end at a node without the child they need: this filter ends them there
// without a probe.
inline std::uint32_t childBit(unsigned char byte) {
  return std::uint32_t{1} << ((byte ^ byte >> 5) & 31);
}

// Nodes are filed in an open-addressed table. One whose first byte is among the first
// eight of its string is filed at the hash of those bytes: the input gives that hash before
// the parent is even read, so the levels a search will probe next can be fetched early.
// Deeper ones are filed at the hash of their key. The key, not the hash, decides a match.
// At most two nodes per live entry, so the table stays at most half full. It starts at
// half its size and grows when a trie would fill that past three in four: most inputs
// never get there, and the smaller table keeps more of itself in the cache.
inline constexpr std::int32_t kTrieBits = 18;
inline constexpr std::int32_t kTrieSize = 1 << kTrieBits;
inline constexpr std::int32_t kSmallTrieBits = kTrieBits - 1;
inline constexpr std::uint32_t kSmallTrieNodes = (1u << kSmallTrieBits) / 4 * 3;
// orderPrev of an entry the index does not hold.
inline constexpr Code kNotListed = -2;

// 3 MiB of nodes for most tries (6 MiB at most), 0.75 MiB to find them again and 1 MiB for
// the order; the decoder never touches it.
struct MatchIndex {
  // First, so that the half most tries never use lies between the part in use and the
  // rest, and is never touched: it then takes no memory.
  TrieSlot slots[kTrieSize];
  // Which children the roots have, by their first two bytes, 8 KiB: it stays cached, and
  // most short phrases end at a root without a child for the byte after it.
  std::uint64_t rootChildBits[kRootCount * 256 / 64];
  std::int32_t trieBits;    // the first 2^trieBits of `slots` are in use
  std::uint32_t nodeCount;  // roots are nodes 0 to 255
  // So that a new entry is filed from its prefix's node on, not from the root: the node
  // spelling each listed phrase, and the slot of each node that is not a root. 768 KiB.
  std::uint32_t nodeOfCode[kMaxEntries];
  std::uint32_t slotOfNode[kTrieSize / 2];
  // The search's visiting order of live entries: a list with increasing labels.
  std::uint64_t orderLabel[kMaxEntries];
  Code orderNext[kMaxEntries];
  Code orderPrev[kMaxEntries];
};

extern MatchIndex matchIndex;

// The bit in rootChildBits of the child of root `first` through `second`.
inline std::uint32_t rootChildOf(unsigned char first, unsigned char second) {
  return std::uint32_t{first} << 8 | second;
}

inline bool hasRootChild(std::uint32_t index) {
  return (matchIndex.rootChildBits[index >> 6] >> (index & 63) & 1) != 0;
}

inline std::uint32_t trieKey(std::uint32_t node, unsigned char byte) {
  return (node << 8 | byte) + 1;
}

// Where the search for the child under `key` starts, when that child's first byte is
// byte `length` - 1 of its string and `firstWord` holds the string's first eight bytes; in
// a table of 2^Bits slots.
template <std::int32_t Bits>
inline std::uint32_t trieSlotOf(std::uint32_t key, std::int32_t length, std::uint64_t firstWord) {
  if (length > 8) return (key * 0x9E3779B1u) >> (32 - Bits);
  const std::uint64_t known =
      length == 8 ? firstWord : firstWord & ((std::uint64_t{1} << (8 * length)) - 1);
  return static_cast<std::uint32_t>(
      ((known ^ static_cast<std::uint64_t>(length) << 58) * 0x9E3779B97F4A7C15ull) >> (64 - Bits));
}

// The slot of the child filed under `key`, starting at `slot`; an empty slot if there is
// none.
template <std::int32_t Bits>
inline const TrieSlot* findTrieChild(std::uint32_t key, std::uint32_t slot) {
  for (;; slot = (slot + 1) & ((1u << Bits) - 1)) {
    const TrieSlot& s = matchIndex.slots[slot];
    if (s.key == key || s.key == 0) return &s;
  }
}

void resetMatchIndex();
// Files a new well-formed live entry; addPhrase calls it.
void indexLiveEntry(Code code);

}  // namespace lzmw
