#include "dictionary/phrase_trie.h"

#include <chrono>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <iterator>
#include <utility>

namespace lzmw {

// Aligned to a large page (as its slots are), so that each part of the table readied is whole
// pages.
MatchIndex matchIndex;

namespace {

// The phrase being filed, zero-padded so that a word may be read past its end.
unsigned char phraseBytes[kLookaheadCapacity + kHeadBytes];

// Nodes moved aside while the table grows in place (growSlots). 96 KiB, of which a growth
// touches a few hundred bytes.
inline constexpr std::uint32_t kAsideSlots = 4096;
TrieSlot aside[kAsideSlots];

bool isListed(Code code) { return matchIndex.treeDepth[code] != 0; }

std::uint64_t nextRandom(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Unknown to whoever wrote the input: the clocks at the start of the run and where the
// system placed this process's memory. The output never depends on it.
std::uint64_t runSeed() {
  static std::uint64_t runs = 0;
  int local = 0;
  std::uint64_t seed =
      static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  seed ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())
          << 21;
  seed ^= static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&local)) << 16;
  seed ^= static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&matchIndex)) << 3;
  seed ^= static_cast<std::uint64_t>(std::clock()) << 40;
  return seed + ++runs;
}

void drawHashTables() {
  std::uint64_t state = runSeed();
  const auto draw = [&state](std::uint32_t* table, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      table[i] = static_cast<std::uint32_t>(nextRandom(state) >> 32);
    }
  };
  for (auto& table : matchIndex.hashTables) draw(table, std::size(table));
  draw(matchIndex.keyLow, std::size(matchIndex.keyLow));
  draw(matchIndex.keyMiddle, std::size(matchIndex.keyMiddle));
  draw(matchIndex.keyHigh, std::size(matchIndex.keyHigh));
  for (std::uint32_t& bit : matchIndex.childBits)
    bit = std::uint32_t{1} << (nextRandom(state) >> 59);
}

// How far `slot` lies past `home`, noted as a shift some node has.
std::uint32_t noteShift(std::uint32_t slot, std::uint32_t home) {
  const std::uint32_t shift = slot >= home ? slot - home : slot + matchIndex.slotCount - home;
  if (shift > matchIndex.longestShift) matchIndex.longestShift = shift;
  return shift < kLongestKeptShift ? shift : kLongestKeptShift;
}

// The smallest page size of the systems the tool runs on.
inline constexpr std::size_t kSmallestPage = 4096;

// Writes a zero into each page of slots [from, to), all empty and never yet filled this
// run, before anything reads them: a page read first would be mapped to the shared zero
// page, and its first write would fault a second time. A large page that the new part
// starts and fills a quarter of is asked for whole first.
void touchSlots(std::uint32_t from, std::uint32_t to) {
  if (from >= to) return;
  // From the index's start, which starts a large page.
  auto* const index = reinterpret_cast<unsigned char*>(&matchIndex);
  const std::size_t fromByte = offsetof(MatchIndex, slots) + from * sizeof(TrieSlot);
  const std::size_t toByte = offsetof(MatchIndex, slots) + to * sizeof(TrieSlot);
  if constexpr (kLargePageBytes > kSmallestPage) {
    for (std::size_t large = (fromByte + kLargePageBytes - 1) / kLargePageBytes * kLargePageBytes;
         large < toByte && toByte - large >= kLargePageBytes / 4; large += kLargePageBytes) {
      preferLargePages(index + large, kLargePageBytes);
    }
  }
  auto* const first = index + fromByte;
  auto* const end = index + toByte;
  readyPagesAhead(first, toByte - fromByte);
  for (unsigned char* page = first; page < end; page += kSmallestPage) *page = 0;
  end[-1] = 0;
}

void clearTree() {
  const Code listed = matchIndex.listedCount;
  if (listed > kRootCount) {
    std::memset(&matchIndex.treeDepth[kRootCount], 0,
                static_cast<std::size_t>(listed - kRootCount) * sizeof(std::uint16_t));
  }
  for (Code root = 0; root < kRootCount; ++root) {
    matchIndex.treeDepth[root] = 1;
    matchIndex.treeJump[root] = static_cast<std::uint16_t>(root);
  }
  matchIndex.listedCount = kRootCount;
}

// The node count past which a table of `slots` grows: three in four of it full; the
// largest never grows.
std::uint32_t growAtOf(std::uint32_t slots) {
  return slots == kMaxSlots ? kMaxSlots : slots / 4 * 3;
}

// The trie of the 256 roots alone, in a table of `slots` slots.
void clearTrie(std::uint32_t slots) {
  // The tables start out zero: the first run of a process need not clear them again, and
  // no slot past the part in use is ever filled.
  if (matchIndex.slotCount != 0) {
    std::memset(matchIndex.rootChildBits, 0, sizeof matchIndex.rootChildBits);
    std::memset(matchIndex.slots, 0, sizeof(TrieSlot) * matchIndex.slotCount);
    // When the trie is filed again into a grown table, its new part will be filled too.
    touchSlots(matchIndex.slotCount, slots);
  }
  matchIndex.slotCount = slots;
  matchIndex.growAt = growAtOf(slots);
  matchIndex.nodeCount = kRootCount;
  matchIndex.longestShift = 0;
  ++matchIndex.growths;
  clearTree();
}

// Files the live entries below `code` again, in order, in an empty table of `slots`: filed
// in the same order they make the same trie.
void refileTrie(std::uint32_t slots, Code code) {
  clearTrie(slots);
  for (Code c = kRootCount; c < code; ++c) {
    if (isSearchable(c)) indexLiveEntry(c);
  }
}

// Files `s`, whose home is `home`, from there on in a table of `count` slots, an older node
// before a younger one: a node passed on the way that is younger than the one being filed
// gives up its slot and is filed further on. The table then lies as if every node had been
// filed in the order made, so that the nodes near the roots, which every search probes,
// sit at or next to their homes. Each node keeps how far past its home it lies, so a node
// moved on needs no hash; `longest` keeps the longest such shift. Returns false, filing
// nothing more, if a node would land in [avoidFrom, avoidTo) or lie further past its home
// than a node can tell.
LZMW_ALWAYS_INLINE bool fileByAge(TrieSlot s, std::uint32_t home, std::uint32_t avoidFrom,
                                  std::uint32_t avoidTo, std::uint32_t count,
                                  std::uint32_t& longest) {
  TrieSlot* const table = matchIndex.slots;
  for (std::uint32_t slot = home;;) {
    TrieSlot& at = table[slot];
    if (at.key == 0 || (at.node & kNodeMask) >= (s.node & kNodeMask)) {
      const std::uint32_t shift = slot >= home ? slot - home : slot + count - home;
      if ((slot >= avoidFrom && slot < avoidTo) || shift >= kLongestKeptShift) return false;
      if (shift > longest) longest = shift;
      s.node = (s.node & ~(kLongestKeptShift << kShiftPosition)) | shift << kShiftPosition;
      if (at.key == 0) {
        at = s;
        return true;
      }
      std::swap(at, s);
      const std::uint32_t back = shiftOf(s);
      home = slot >= back ? slot - back : slot + count - back;
    }
    if (++slot == count) slot = 0;
  }
}

// fileByAge for a node whose home is taken: out of the loop that moves the others, which
// then keeps its state in registers.
LZMW_NEVER_INLINE bool fileByAgeFurther(const TrieSlot& s, std::uint32_t home,
                                        std::uint32_t avoidFrom, std::uint32_t avoidTo,
                                        std::uint32_t count, std::uint32_t& longest) {
  return fileByAge(s, home, avoidFrom, avoidTo, count, longest);
}

// The hash that placed the node in `s`: its key's, or that of its string's first bytes, which
// begin every phrase it holds a code of and so that phrase's head. Without a branch, for any
// slot, empty or not: which of the two hashes placed a node is as good as random.
static_assert(kHashedBytes <= kHeadBytes && kHashedBytes <= (1 << kStartBits));
LZMW_ALWAYS_INLINE std::uint32_t hashOfSlot(const TrieSlot& s) {
  const auto start = static_cast<std::uint32_t>(startOf(s));
  const unsigned char* const head = dictionary.entries[s.code].head;
  const auto& tables = matchIndex.hashTables;
  std::uint32_t prefix = tables[0][head[0]];
  for (std::uint32_t i = 1; i < kHashedBytes; ++i) {
    prefix ^= tables[i][head[i]] & (0u - std::uint32_t{i <= start});
  }
  const std::uint32_t byKey = std::uint32_t{start != 0};  // 0 when the key placed it, else 1
  return (keyHash(s.key) & (byKey - 1)) | (prefix & (0u - byKey));
}

// Fetches the heads of the phrases of the nodes in slots [bottom, top), which their hashes
// need.
void fetchHeads(std::uint32_t bottom, std::uint32_t top) {
  for (std::uint32_t slot = bottom; slot < top; ++slot) {
    prefetch(dictionary.entries[matchIndex.slots[slot].code].head);
  }
}

// log2 of `count` if it is a power of two from 2^(kLargestPowerBits - kFinerBits) to
// 2^kLargestPowerBits, else 0.
int powerBitsOf(std::uint32_t count) {
  for (int bits = kLargestPowerBits - kFinerBits; bits <= kLargestPowerBits; ++bits) {
    if (count == 1u << bits) return bits;
  }
  return 0;
}

// The home, in a table of 2^newBits slots, of the node `s` in slot `slot` of one of 2^oldBits
// (both counted by powerBitsOf): the bits of its hash above its finer bits are those of its
// home there.
LZMW_ALWAYS_INLINE std::uint32_t grownHome(const TrieSlot& s, std::uint32_t slot, int oldBits,
                                           int newBits) {
  const std::uint32_t home = (slot - shiftOf(s)) & ((1u << oldBits) - 1);
  const std::uint32_t finer =
      s.node >> kFinerPosition & ((1u << (kLargestPowerBits - oldBits)) - 1);
  return (home << (kLargestPowerBits - oldBits) | finer) >> (kLargestPowerBits - newBits);
}

// Moves the nodes of slots [lowest, old) into the table grown to `slots`, from the top down,
// a block at a time: the homes of a block's nodes are worked out first and their slots
// fetched. A home follows from where the node lies (kByPlace, for tables that powerBitsOf
// counts) or from its hash again, for which the heads of the phrases two blocks on are
// fetched. Returns false as fileByAge does.
template <bool kByPlace>
bool moveNodesUp(std::uint32_t lowest, std::uint32_t old, std::uint32_t slots,
                 std::uint32_t& longest) {
  TrieSlot* const table = matchIndex.slots;
  const int oldBits = powerBitsOf(old);
  const int newBits = powerBitsOf(slots);
  constexpr std::uint32_t kBlock = 32;
  const auto below = [lowest](std::uint32_t top) {
    return top - lowest > kBlock ? top - kBlock : lowest;
  };
  if constexpr (!kByPlace) fetchHeads(below(below(old)), old);
  std::uint32_t froms[kBlock];
  std::uint32_t homes[kBlock];
  for (std::uint32_t top = old; top > lowest;) {
    const std::uint32_t bottom = below(top);
    if constexpr (!kByPlace) {
      const std::uint32_t ahead = below(bottom);
      fetchHeads(below(ahead), ahead);
    }
    // The block's nodes are listed without a branch: a quarter of its slots are empty, as
    // good as at random.
    std::uint32_t count = 0;
    for (std::uint32_t slot = top; slot-- > bottom;) {
      const TrieSlot& s = table[slot];
      const std::uint32_t home =
          kByPlace ? grownHome(s, slot, oldBits, newBits) : homeSlot(hashOfSlot(s), slots);
      froms[count] = slot;
      homes[count] = home;
      prefetch(&table[home]);
      count += s.key != 0 ? 1 : 0;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t from = froms[i];
      const std::uint32_t home = homes[i];
      TrieSlot& source = table[from];
      TrieSlot& at = table[home];
      if (at.key == 0 && home > from) {
        // Most nodes find their home empty: fileByAge would put them there, no shift.
        at = source;
        at.node &= ~(kLongestKeptShift << kShiftPosition);
        source = TrieSlot{};
        continue;
      }
      const TrieSlot moving = source;
      source = TrieSlot{};
      if (!fileByAgeFurther(moving, home, lowest, from, slots, longest)) return false;
    }
    top = bottom;
  }
  return true;
}

// Grows the table to `slots` in place. The home of a node moves up in proportion as the
// table grows, so once the first `reach` slots are set aside, each node from the top down
// goes to a slot at or above its old one, over none not yet moved: no second table is
// needed. Should probes ever run long enough to break that, the trie is filed again.
void growSlots(std::uint32_t slots, Code code) {
  const std::uint32_t old = matchIndex.slotCount;
  const std::uint64_t reach =
      (std::uint64_t{matchIndex.longestShift} * slots + old) / (slots - old) + 2;
  if (reach > kAsideSlots || reach >= old || matchIndex.longestShift >= kLongestKeptShift) {
    refileTrie(slots, code);
    return;
  }
  touchSlots(old, slots);
  TrieSlot* const table = matchIndex.slots;
  std::uint32_t asideCount = 0;
  for (std::uint32_t slot = 0; slot < reach; ++slot) {
    if (table[slot].key == 0) continue;
    aside[asideCount++] = table[slot];
    table[slot] = TrieSlot{};
  }
  matchIndex.slotCount = slots;
  matchIndex.growAt = growAtOf(slots);
  ++matchIndex.growths;
  std::uint32_t longest = 0;
  const auto lowest = static_cast<std::uint32_t>(reach);
  const bool moved = powerBitsOf(old) != 0 && powerBitsOf(slots) != 0
                         ? moveNodesUp<true>(lowest, old, slots, longest)
                         : moveNodesUp<false>(lowest, old, slots, longest);
  if (!moved) {
    refileTrie(slots, code);
    return;
  }
  for (std::uint32_t i = 0; i < asideCount; ++i) {
    if (!fileByAge(aside[i], homeSlot(hashOfSlot(aside[i]), slots), 0, 0, slots, longest)) {
      refileTrie(slots, code);
      return;
    }
  }
  matchIndex.longestShift = longest;
}

// The table that the index's first large page holds beside the index's fields.
inline constexpr std::uint32_t kFullPageSlots = 65536;
static_assert(offsetof(MatchIndex, slots) + kFullPageSlots * sizeof(TrieSlot) <= kLargePageBytes ||
              kLargePageBytes == kSmallestPage);

// The size the table grows to: twice its size, or more for an input of known size that
// will make more nodes at the rate it has so far, less an eighth (most inputs make nodes
// more slowly as their phrases grow longer), with an eighth of that to spare: a table one
// size too large costs less than growing again, which moves every node. The largest size
// only from the one below it.
std::uint32_t grownSlotCount() {
  // A table checked before it is three in four full, as the large page's is (see
  // sizeMatchIndexFor), may already be the size the input needs.
  const bool early = matchIndex.growAt < growAtOf(matchIndex.slotCount);
  std::uint32_t slots = early ? matchIndex.slotCount : matchIndex.slotCount * 2;
  if (slots > kMaxSlots) return kMaxSlots;
  const std::int64_t expected = matchIndex.expectedBytes;
  const std::int64_t coded = matchIndex.codedBytes;
  if (expected > coded && coded > 0) {
    // What is left is capped only to keep the product in range: at any rate of nodes a byte,
    // a terabyte fills the trie.
    constexpr std::int64_t kFarLeft = std::int64_t{1} << 40;
    const std::int64_t left = expected - coded < kFarLeft ? expected - coded : kFarLeft;
    const std::int64_t nodes = matchIndex.nodeCount + left * matchIndex.nodeCount / coded / 8 * 7;
    while (slots * 2 < kMaxSlots && std::int64_t{slots / 4 * 3} < nodes + nodes / 8) slots *= 2;
  }
  return slots;
}

// Notes `code` as held, its place in the tree of prefixes still to be worked out: most
// entries never need it, and working it out reads the prefix's place, a miss in memory on
// every entry filed.
LZMW_ALWAYS_INLINE void holdInTree(Code code) {
  matchIndex.treeDepth[code] = kUnplacedDepth;
  if (code >= matchIndex.listedCount) matchIndex.listedCount = code + 1;
}

// Entries whose places placeInTree is working out, deepest first.
std::uint16_t unplaced[kMaxEntries];

// Works out the place of `code`, held, and of its unplaced ancestors. Its jump goes as far
// up as its parent's does twice over when those two jumps are as long as each other, else
// to the parent: then from any entry, every ancestor is reached in a number of jumps that
// grows with the logarithm of the depth. Each entry is placed once, so however deep the
// tree, placing costs no more in a run than the entries held.
void placeInTree(Code code) {
  std::uint16_t* const depth = matchIndex.treeDepth;
  std::uint16_t* const jump = matchIndex.treeJump;
  std::int32_t count = 0;
  // A held entry's prefix is held, and the roots are placed: the climb ends.
  for (Code c = code; depth[c] == kUnplacedDepth; c = parentOf(c)) {
    unplaced[count++] = static_cast<std::uint16_t>(c);
  }
  while (count > 0) {
    const Code c = unplaced[--count];
    const Code prefix = parentOf(c);
    const Code up = jump[prefix];
    const bool doubled =
        prefix >= kRootCount && depth[prefix] - depth[up] == depth[up] - depth[jump[up]];
    depth[c] = static_cast<std::uint16_t>(depth[prefix] + 1);
    jump[c] = static_cast<std::uint16_t>(doubled ? jump[up] : prefix);
  }
}

// The ancestor of `code` at `depth`, which is no deeper.
Code ancestorAt(Code code, std::uint16_t depth) {
  while (matchIndex.treeDepth[code] > depth) {
    const Code up = matchIndex.treeJump[code];
    code = matchIndex.treeDepth[up] >= depth ? up : parentOf(code);
  }
  return code;
}

// Whether the search's walk meets `a` before `b`: a parent before its children, children
// newest first. Entries at one depth have jumps of one length, so two of them climb
// together until their parents agree.
bool visitedBefore(Code a, Code b) {
  placeInTree(a);
  placeInTree(b);
  const std::uint16_t depthA = matchIndex.treeDepth[a];
  const std::uint16_t depthB = matchIndex.treeDepth[b];
  const std::uint16_t depth = depthA < depthB ? depthA : depthB;
  Code x = ancestorAt(a, depth);
  Code y = ancestorAt(b, depth);
  if (x == y) return depthA < depthB;
  while (parentOf(x) != parentOf(y)) {
    const Code jumpX = matchIndex.treeJump[x];
    const Code jumpY = matchIndex.treeJump[y];
    if (jumpX != jumpY) {
      x = jumpX;
      y = jumpY;
    } else {
      x = parentOf(x);
      y = parentOf(y);
    }
  }
  return x > y;
}

std::uint32_t indexOfSlot(const TrieSlot& s) {
  return static_cast<std::uint32_t>(&s - matchIndex.slots);
}

// Where the child under `key`, whose probe starts at `home`, is or would be filed.
// An empty slot is where the child will be filed, `shift` past its home.
TrieSlot& slotFrom(std::uint32_t key, std::uint32_t home, std::uint32_t& shift) {
  auto& s = const_cast<TrieSlot&>(*findTrieChild(key, home, matchIndex.slotCount));
  if (s.key == 0) shift = noteShift(indexOfSlot(s), home);
  return s;
}

// The first empty slot from `home` on, `shift` past it: where a node goes that the table
// cannot hold yet, so that no key need be compared on the way.
LZMW_ALWAYS_INLINE TrieSlot& emptySlotFrom(std::uint32_t home, std::uint32_t& shift) {
  // Up to the table's end, then from its start: each probe's address is known ahead.
  const std::uint32_t slotCount = matchIndex.slotCount;
  std::uint32_t slot = home;
  while (slot < slotCount && matchIndex.slots[slot].key != 0) ++slot;
  if (slot == slotCount) {
    slot = 0;
    while (matchIndex.slots[slot].key != 0) ++slot;
  }
  shift = noteShift(slot, home);
  return matchIndex.slots[slot];
}

// A home not known yet, to be worked out.
inline constexpr std::uint32_t kUnknownHome = ~std::uint32_t{0};

// The hash that places the child under `key` whose edge starts at byte `start` of a string
// whose first bytes are at `bytes`.
std::uint32_t hashOfChild(std::uint32_t key, const unsigned char* bytes, std::int32_t start) {
  return start < kHashedBytes ? prefixHash(bytes, start + 1) : keyHash(key);
}

// Whether `node`, in slot `parent` (none for a root), may have a child through `byte`: the
// roots' filter is exact, another node's may say so falsely.
bool mayHaveChild(const TrieSlot* parent, std::uint32_t node, unsigned char byte) {
  return parent != nullptr ? (parent->children & childBit(byte)) != 0
                           : hasRootChild(rootChildOf(static_cast<unsigned char>(node), byte));
}

// Files a new leaf for `code` in `s`, under `parent` through bytes[0]; `bytes` run to the
// end of the code's phrase, `count` of them, and start at byte `start` of it. `hash` placed
// it `shift` past its home.
void addLeaf(TrieSlot& s, std::uint32_t parent, const unsigned char* bytes, std::int32_t count,
             std::int32_t start, std::uint32_t hash, std::uint32_t shift, std::int32_t length,
             Code code) {
  s.key = trieKey(parent, bytes[0]);
  s.node = nodeField(matchIndex.nodeCount++, start, hash, shift);
  s.label = firstBytes(loadWord(bytes + 1), count - 1);
  s.depth = static_cast<std::uint16_t>(length | kTakenCode);
  s.code = static_cast<std::uint16_t>(code);
  s.children = 0;
}

void markChild(TrieSlot* parent, std::uint32_t node, unsigned char byte) {
  if (parent != nullptr) {
    parent->children |= childBit(byte);
  } else {
    const std::uint32_t index = rootChildOf(static_cast<unsigned char>(node), byte);
    matchIndex.rootChildBits[index >> 6] |= std::uint64_t{1} << (index & 63);
  }
}

// The node spelling the first `length` bytes of `phrase`, which the trie holds.
TriePlace findPlace(const unsigned char* phrase, std::int32_t length) {
  TriePlace place{phrase[0], 0, matchIndex.growths, kUnknownHome, 0};
  const StringHashes hashes = hashesOf(phrase);
  for (std::int32_t depth = 1; depth < length;) {
    const std::uint32_t key = trieKey(place.node, phrase[depth]);
    const TrieSlot& s = *findTrieChild(key, childHome(key, depth, hashes, matchIndex.slotCount),
                                       matchIndex.slotCount);
    place = TriePlace{s.node & kNodeMask, indexOfSlot(s), matchIndex.growths, kUnknownHome, 0};
    depth = s.depth & kDepthMask;
  }
  return place;
}

// How far bytes [depth, end) of node `s`'s string agree with `bytes`, `count` of them,
// whose first already does.
std::int32_t agreeingBytes(const TrieSlot& s, std::int32_t depth, const unsigned char* bytes,
                           std::int32_t count) {
  const std::int32_t edge = (s.depth & kDepthMask) - depth;
  const std::int32_t along = (count < edge ? count : edge) - 1;
  std::int32_t same = 1;
  if (along > 0) {
    const std::uint64_t diff =
        (s.label ^ loadWord(bytes + 1)) & firstBytes(~std::uint64_t{0}, along);
    if (diff != 0) return same + equalLeadingBytes(diff);
    same += along < 8 ? along : 8;
    if (along > 8) same += matchingPhraseBytes(s.code, depth + 9, bytes + 9, along - 8);
  }
  return same;
}

// Splits the edge into `s`, whose string agrees with the new phrase at `phrase` for its
// first `split` bytes only, at `split`: the node there takes `s`'s slot, and `s` moves
// under it.
TrieSlot& splitEdge(TrieSlot& s, std::int32_t depth, std::int32_t split,
                    const unsigned char* phrase, std::int32_t length, Code code) {
  const TrieSlot below = s;
  const std::int32_t end = below.depth & kDepthMask;
  // The moved node's first byte and label: bytes split to split + 8 of its string, which
  // the label holds when the edge has eight bytes or fewer after its first.
  const std::int32_t above = split - depth;
  unsigned char belowFirst = 0;
  std::uint64_t belowLabel = 0;
  if (end - depth - 1 <= 8) {
    belowFirst = static_cast<unsigned char>(below.label >> (8 * (above - 1)));
    belowLabel = above < 8 ? below.label >> (8 * above) : 0;
  } else {
    unsigned char bytes[9 + kHeadBytes];
    const std::int32_t count = end - split < 9 ? end - split : 9;
    spellPhrase(below.code, split, count, bytes);
    belowFirst = bytes[0];
    belowLabel = firstBytes(loadWord(bytes + 1), count - 1);
  }
  s.node = matchIndex.nodeCount++ | (below.node & ~kNodeMask);
  s.label = firstBytes(below.label, above - 1);
  s.children = childBit(belowFirst);
  if (split == length) {
    s.depth = static_cast<std::uint16_t>(split | kTakenCode);
    s.code = static_cast<std::uint16_t>(code);
  } else {
    s.depth = static_cast<std::uint16_t>(split);
  }
  // Under a new node: no child of it is filed yet. Its string is the new phrase's up to the
  // split, then its own byte.
  const std::uint32_t key = trieKey(s.node & kNodeMask, belowFirst);
  const std::uint32_t hash = split < kHashedBytes
                                 ? extendHash(prefixHash(phrase, split), belowFirst, split + 1)
                                 : keyHash(key);
  std::uint32_t shift = 0;
  TrieSlot& moved = emptySlotFrom(homeSlot(hash, matchIndex.slotCount), shift);
  moved = below;
  moved.key = key;
  moved.node = nodeField(below.node & kNodeMask, split, hash, shift);
  moved.label = belowLabel;
  return s;
}

// Files `code`, whose phrase `phrase` (`length` bytes, padded) begins with that of its
// prefix, which the index holds, from the prefix's node at `place` on; the place's home is
// that of the node's child through the suffix's first byte, if known.
void fileEntry(Code code, const unsigned char* phrase, std::int32_t length,
               std::int32_t prefixLength, TriePlace place) {
  // An empty suffix only comes from codes that no coder passes; such an entry can never be
  // the longest match of anything new.
  if (length <= prefixLength) return;
  // Each entry adds at most two nodes. The table doubles while that stays under its
  // largest size: the trie of almost any full dictionary fits 3 MiB at three in four, and
  // the fourth MiB would cost its page faults and a spread of probes over more pages.
  if (matchIndex.nodeCount + 2 > matchIndex.growAt) {
    const std::uint32_t slots = grownSlotCount();
    if (slots == matchIndex.slotCount) {
      matchIndex.growAt = growAtOf(slots);
    } else {
      growSlots(slots, code);
      place = findPlace(phrase, prefixLength);
    }
  }
  holdInTree(code);
  std::uint32_t node = place.node;
  TrieSlot* parent = node < kRootCount ? nullptr : &matchIndex.slots[place.slot];
  std::uint32_t hash = place.hash;
  std::uint32_t home = place.home;
  if (home == kUnknownHome) {
    hash = hashOfChild(trieKey(node, phrase[prefixLength]), phrase, prefixLength);
    home = homeSlot(hash, matchIndex.slotCount);
  }
  for (std::int32_t depth = prefixLength;;) {
    const unsigned char* const bytes = phrase + depth;  // from the next node's first on
    std::uint32_t shift = 0;
    // Most entries end in a new leaf under a node whose filter has no child there.
    TrieSlot& s = mayHaveChild(parent, node, bytes[0])
                      ? slotFrom(trieKey(node, bytes[0]), home, shift)
                      : emptySlotFrom(home, shift);
    if (s.key == 0) {
      addLeaf(s, node, bytes, length - depth, depth, hash, shift, length, code);
      markChild(parent, node, bytes[0]);
      return;
    }
    const std::int32_t end = s.depth & kDepthMask;
    const std::int32_t same = agreeingBytes(s, depth, bytes, length - depth);
    if (same == end - depth) {
      if (end == length) {
        // The same string under another code: the one the search meets first keeps it.
        if ((s.depth & kTakenCode) == 0 || visitedBefore(code, s.code)) {
          s.depth = static_cast<std::uint16_t>(length | kTakenCode);
          s.code = static_cast<std::uint16_t>(code);
        }
        return;
      }
      parent = &s;
      node = s.node & kNodeMask;
      depth = end;
      hash = hashOfChild(trieKey(node, phrase[depth]), phrase, depth);
      home = homeSlot(hash, matchIndex.slotCount);
      continue;
    }
    // The new phrase leaves the edge, or ends, `same` bytes along it: split the edge there.
    const std::int32_t split = depth + same;
    // The leaf goes under the node the split makes: fetch its slot while the split files
    // the node it moves down.
    const std::uint32_t middle = matchIndex.nodeCount;
    const unsigned char next = phrase[split];
    const std::uint32_t key = trieKey(middle, next);
    const std::uint32_t leafHash = split < length ? hashOfChild(key, phrase, split) : 0;
    const std::uint32_t leafHome = homeSlot(leafHash, matchIndex.slotCount);
    prefetch(&matchIndex.slots[leafHome]);
    TrieSlot& at = splitEdge(s, depth, split, phrase, length, code);
    if (split < length) {
      std::uint32_t leafShift = 0;
      TrieSlot& leaf = emptySlotFrom(leafHome, leafShift);
      addLeaf(leaf, middle, phrase + split, length - split, split, leafHash, leafShift, length,
              code);
      at.children |= childBit(next);
    }
    return;
  }
}

// The search's last comparison of a long label: the input at `at` on agreed with bytes
// `offset` on of the phrase of `code` for `agreed` bytes.
struct LabelComparison {
  Code code;
  std::int32_t offset;
  std::int64_t at;
  std::int32_t agreed;
};
LabelComparison lastComparison{kNoEntry, 0, -1, 0};

// Where that comparison stopped, as a walk over the phrase's halves that can go on: the
// entry whose head holds the byte that differed, its place there, and the second halves
// still to come after it. A second half of that phrase, which the next search compares,
// goes on from there instead of walking down again. The stack never holds more halves than
// the table has entries; only as much of it as a walk goes deep is touched.
struct PhraseCursor {
  bool valid;
  Code code;
  std::int32_t offset;
  std::int32_t pending;
};
PhraseCursor cursor{false, kNoEntry, 0, 0};
Code cursorStack[kMaxEntries];

// Walks down from `code` to the entry whose head holds its byte `offset`, keeping the second
// halves passed on the stack.
void descendCursor(Code code, std::int32_t offset) {
  for (;;) {
    const PhraseEntry& e = dictionary.entries[code];
    if (e.length <= kHeadBytes) {
      cursor.code = code;
      cursor.offset = offset;
      return;
    }
    const Code prefix = parentOf(code);
    const std::int32_t prefixLength = halfLength(prefix, code);
    if (offset >= prefixLength) {
      offset -= prefixLength;
      code = suffixOf(code);
    } else {
      cursorStack[cursor.pending++] = suffixOf(code);
      code = prefix;
    }
  }
}

// Compares `count` bytes from the cursor on with `data` and leaves the cursor at the first
// that differs; returns how many agree. The phrase must hold that many bytes past it.
std::int32_t compareFromCursor(const unsigned char* data, std::int32_t count) {
  std::int32_t equal = 0;
  while (equal < count) {
    const PhraseEntry& e = dictionary.entries[cursor.code];
    const std::int32_t left = e.length - cursor.offset;
    if (left == 0) break;  // the phrase's end, which a label never runs past
    const std::int32_t size = left < count - equal ? left : count - equal;
    std::int32_t same = 0;
    while (same < size && e.head[cursor.offset + same] == data[equal + same]) ++same;
    equal += same;
    cursor.offset += same;
    if (same < size) break;
    if (cursor.offset == e.length && cursor.pending > 0) {
      descendCursor(cursorStack[--cursor.pending], 0);
    }
  }
  return equal;
}

// Steps from the phrase of the last comparison to its second half and on, so many times.
inline constexpr int kSuffixSteps = 4;

// How far the last comparison already says the input at `at` on agrees with bytes `offset`
// on of `code`: when `code` is a second half, or a second half's, of the last one's phrase
// and the input lines up with it there.
std::int32_t knownAgreement(Code code, std::int32_t offset, std::int64_t at) {
  const LabelComparison& last = lastComparison;
  if (last.code == kNoEntry || at < 0) return 0;
  Code x = last.code;
  std::int64_t shift = 0;  // bytes of the last phrase before x's
  for (int step = 0; step <= kSuffixSteps; ++step) {
    if (x == code) {
      // Where byte 0 of x would lie in the input by the last comparison, and by this one.
      if (last.at - last.offset + shift != at - offset) return 0;
      const std::int64_t skipped = offset + shift - last.offset;
      if (skipped < 0 || skipped >= last.agreed) return 0;
      return static_cast<std::int32_t>(last.agreed - skipped);
    }
    if (dictionary.entries[x].length <= kHeadBytes) return 0;
    const Code prefix = parentOf(x);
    const Code suffix = suffixOf(x);
    if (prefix < 0 || prefix >= x || suffix < 0 || suffix >= x) return 0;
    shift += dictionary.entries[prefix].length;
    x = suffix;
  }
  return 0;
}

}  // namespace

std::int32_t matchingLabelBytes(Code code, std::int32_t offset, const unsigned char* data,
                                std::int32_t count, std::int64_t at) {
  const std::int32_t known = knownAgreement(code, offset, at);
  if (known >= count) return count;
  if (known > 0) {
    // The cursor stands at the byte that differed last time, this one's offset + known, or
    // is put there once for a run of such comparisons.
    if (!cursor.valid) {
      cursor.pending = 0;
      descendCursor(code, offset + known);
      cursor.valid = true;
    }
    const std::int32_t agreed = known + compareFromCursor(data + known, count - known);
    lastComparison = LabelComparison{code, offset, at, agreed};
    return agreed;
  }
  const std::int32_t agreed = matchingPhraseBytes(code, offset, data, count);
  lastComparison = LabelComparison{code, offset, at, agreed};
  cursor.valid = false;
  return agreed;
}

void forgetLabelComparison() {
  lastComparison = LabelComparison{kNoEntry, 0, -1, 0};
  cursor.valid = false;
}

void resetMatchIndex() {
  // A place whose growths are 0 is unknown: the count never wraps round to it in a run.
  if (matchIndex.growths >= 0x80000000u) matchIndex.growths = 0;
  forgetLabelComparison();
  drawHashTables();
  clearTrie(kFirstSlots);
  matchIndex.expectedBytes = -1;
  matchIndex.codedBytes = 0;
}

void sizeMatchIndexFor(std::int64_t inputBytes) {
  if (inputBytes < 0 || matchIndex.nodeCount == kRootCount) matchIndex.expectedBytes = inputBytes;
  // A run that takes large pages holds the index's first whatever it fills of it: its empty
  // table starts at all that page holds, sparing the move from the first size, and is checked
  // where the first size would grow, when the rate of nodes so far tells whether it will do.
  if (kLargePageBytes > kSmallestPage && inputBytes >= kLargeTableInput &&
      matchIndex.nodeCount == kRootCount && matchIndex.slotCount < kFullPageSlots) {
    matchIndex.slotCount = kFullPageSlots;
  }
}

void preferLargeIndexPages() { preferLargePages(&matchIndex, kLargePageBytes); }

void prepareMatchIndex() {
  if (matchIndex.nodeCount != kRootCount) return;
  touchSlots(0, matchIndex.slotCount);
}

void indexLiveEntry(Code code) {
  const Code prefix = parentOf(code);
  if (!isListed(prefix)) return;
  const std::int32_t length = dictionary.entries[code].length;
  spellPhrase(code, 0, length, phraseBytes);
  std::memset(phraseBytes + length, 0, kHeadBytes);
  const std::int32_t prefixLength = dictionary.entries[prefix].length;
  fileEntry(code, phraseBytes, length, prefixLength, findPlace(phraseBytes, prefixLength));
}

namespace {

// Files an entry made of two phrases the compressor just coded, whose bytes it holds:
// `phrase` runs from the prefix's first byte to the end of the entry, with kBytePadding
// readable bytes after it, and `prefixPlace` is where the search found the prefix (it may
// have moved since; then it is found again).
LZMW_ALWAYS_INLINE void fileCodedEntry(Code code, const unsigned char* phrase,
                                       std::int32_t prefixLength, std::int32_t length,
                                       const TriePlace& prefixPlace) {
  const std::uint32_t node = prefixPlace.node;
  TrieSlot* parent = nullptr;
  // The search worked out the home of the prefix's child in the table as it was then. A
  // split above it, or the table's growth, may have moved the prefix's node; a table filed
  // again numbers its nodes anew. (An empty slot holds node 0, a root's number.)
  bool held = prefixPlace.growths == matchIndex.growths;
  if (node >= kRootCount) {
    parent = &matchIndex.slots[prefixPlace.slot];
    held = held && (parent->node & kNodeMask) == node;
  }
  // Most entries: a new leaf right under the prefix's node, whose filter has no child
  // through the suffix's first byte. The search found the prefix: the index holds it.
  if (held && matchIndex.nodeCount + 2 <= matchIndex.growAt && length > prefixLength &&
      !mayHaveChild(parent, node, phrase[prefixLength])) {
    holdInTree(code);
    std::uint32_t shift = 0;
    TrieSlot& s = emptySlotFrom(prefixPlace.home, shift);
    addLeaf(s, node, phrase + prefixLength, length - prefixLength, prefixLength, prefixPlace.hash,
            shift, length, code);
    markChild(parent, node, phrase[prefixLength]);
    return;
  }
  // Otherwise the prefix's node is found again, its child's home still to work out (a
  // root's place is its byte).
  fileEntry(code, phrase, length, prefixLength,
            held ? prefixPlace : findPlace(phrase, prefixLength));
}

// The new entry's halves, length and head, from the bytes the compressor holds.
LZMW_ALWAYS_INLINE Code defineCodedPhrase(Code prefixCode, Code suffixCode,
                                          const unsigned char* phrase, std::int32_t length,
                                          std::int32_t suffixLength) {
  const Code code = dictionary.entryCount++;
  readyEntriesFrom(code);
  definePhrase(code, prefixCode, suffixCode);
  PhraseEntry& e = dictionary.entries[code];
  e.length = length;
  matchIndex.codedBytes += suffixLength;
  storeWord(e.head, firstBytes(loadWord(phrase), length));
  storeWord(e.head + 8, firstBytes(loadWord(phrase + 8), length > 8 ? length - 8 : 0));
  return code;
}

}  // namespace

void addCodedPhrase(Code prefixCode, Code suffixCode, const unsigned char* phrase,
                    std::int32_t prefixLength, std::int32_t suffixLength,
                    const TriePlace& prefixPlace) {
  if (dictionary.entryCount >= kMaxEntries) return;
  const std::int32_t length = prefixLength + suffixLength;
  const Code code = defineCodedPhrase(prefixCode, suffixCode, phrase, length, suffixLength);
  if ((dictionary.uses & kPlainSearch) != 0) linkPhrase(code);
  if ((dictionary.uses & kFastSearch) != 0 && length <= kLookaheadCapacity) {
    fileCodedEntry(code, phrase, prefixLength, length, prefixPlace);
  }
}

void addSearchedPhrase(Code prefixCode, Code suffixCode, const unsigned char* phrase,
                       std::int32_t prefixLength, std::int32_t suffixLength,
                       const TriePlace& prefixPlace) {
  const std::int32_t length = prefixLength + suffixLength;
  const Code code = defineCodedPhrase(prefixCode, suffixCode, phrase, length, suffixLength);
  if (length <= kLookaheadCapacity) fileCodedEntry(code, phrase, prefixLength, length, prefixPlace);
}

}  // namespace lzmw
