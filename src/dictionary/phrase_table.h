// The phrase table: up to 65536 phrases, each the concatenation of two phrases coded one
// after the other. No phrase is stored whole: an entry keeps its two halves and the first
// kHeadBytes of its bytes, and a longer phrase is spelled out from its halves.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lzmw {

using Code = std::int32_t;
// One byte of data, as the read-ahead buffer holds it.
using Symbol = std::int32_t;

inline constexpr Code kNoEntry = -1;
inline constexpr Code kEndOfCodes = -1;
inline constexpr std::int32_t kRootCount = 256;
inline constexpr std::int32_t kMaxEntries = 65536;
// Codes of a stream that fill the table: the first, then one for each entry made.
inline constexpr std::int32_t kCodesThatFill = kMaxEntries - kRootCount + 1;
// Read-ahead capacity of the compressor. No coded phrase is ever longer, so a longer entry
// can never be matched and no valid code stream names one.
inline constexpr std::int32_t kLookaheadCapacity = 5000;
// Zero bytes after an input window, so that a word may be read past its end.
inline constexpr std::size_t kBytePadding = 16;
// Bytes of each phrase kept in its entry: all of a short phrase, which most codes name.
inline constexpr std::int32_t kHeadBytes = 16;

// The tables that a big input fills are laid out in pages this large, which most hosts (2 MiB
// on x86-64 and ARM64 Linux) map with one fault where small pages take one each. COFF aligns
// an object to 8 KiB at most, and Windows gives large pages to privileged processes only.
#ifdef __ELF__
inline constexpr std::size_t kLargePageBytes = std::size_t{1} << 21;
#else
inline constexpr std::size_t kLargePageBytes = 4096;
#endif
// From an input this large on, the small pages that the entries, the search's table and the
// buffers take cost more, a fault or a readied page each, than a large page for each part.
inline constexpr std::int64_t kLargeTableInput = 32 * 1024;

// 24 bytes an entry, 1.5 MiB for the table. An entry the table never defined is all zero
// bytes, so a table is made ready without writing the part a run does not reach.
struct PhraseEntry {
  // The codes of the two halves, each plus one so that zero stands for kNoEntry: read them
  // with parentOf and suffixOf. A root has no parent, and its own byte as its suffix.
  std::uint16_t parent;
  std::uint16_t suffixCode;
  std::int32_t length;
  // The phrase's first min(length, kHeadBytes) bytes, zero after them.
  unsigned char head[kHeadBytes];
};

// The tree that the plain read-ahead search walks (read_ahead.h): each phrase hangs under
// its prefix. Kept only where that search may run; the fast search and the decoder never
// walk it. 8 bytes an entry, 512 KiB.
struct PhraseLinks {
  std::uint16_t firstChild;   // the newest child; 0 for none, as code 0 is no one's child
  std::uint16_t nextSibling;  // the next older child of the same parent; 0 at the end
  std::int32_t maxSubtreeLength;
};

// The rest of the entries' large page. A run that asks for that page holds all of it, so
// the buffers a run fills (the spelled stretches of phrases first, then the coder's) lie
// here and cost no page faults of their own.
inline constexpr std::size_t kBufferRoomBytes = std::size_t{1} << 19;
// The dictionary's own part: the bytes of kSpelledSlots stretches of phrases kept spelled
// out (phrase_table.cpp), kLookaheadCapacity and a head's padding each. The part after it,
// on a cache line, is the coder's.
inline constexpr std::uint32_t kSpelledSlots = 32;
inline constexpr std::size_t kSpelledStride = kLookaheadCapacity + kHeadBytes;
inline constexpr std::size_t kCoderRoomOffset = (kSpelledSlots * kSpelledStride + 63) / 64 * 64;

// What a run searches the table with, besides the table itself: the decoder needs neither.
enum DictionaryUse : unsigned {
  kPlainSearch = 1,  // the tree of PhraseLinks, for readPhrase
  kFastSearch = 2,   // the search index (phrase_trie.h), for matchLongestPhrase
};

struct PhraseDictionary {
  PhraseEntry entries[kMaxEntries];
  alignas(64) unsigned char bufferRoom[kBufferRoomBytes];
  // On a large page of its own, which every run writes: the entries' may then be large.
  alignas(kLargePageBytes) std::int32_t entryCount;
  unsigned uses;  // DictionaryUse bits this run keeps
};

extern PhraseDictionary dictionary;
extern PhraseLinks phraseLinks[kMaxEntries];

// Reset to the 256 roots, keeping what `uses` asks for from now on. Only what the run
// before reached is written back, so a fresh process writes little more than the roots.
void initDictionary(unsigned uses = kPlainSearch | kFastSearch);
// Add prefix+suffix under code entryCount; a full table stays as it is.
void addPhrase(Code prefixCode, Code suffixCode);
// Steps of addPhrase: the new entry's halves, length and head; the plain search's tree.
inline void definePhrase(Code code, Code prefixCode, Code suffixCode) {
  PhraseEntry& e = dictionary.entries[code];
  // A code past the table wraps to zero, which reads as none: it was undefined anyway.
  e.parent = static_cast<std::uint16_t>(prefixCode + 1);
  e.suffixCode = static_cast<std::uint16_t>(suffixCode + 1);
}
void buildPhraseSymbols(Code code);
void linkPhrase(Code code);
void propagateMaxLength(Code code);
// Whether the search can ever take entry `code`: both halves defined and non-empty
// (defined before it), and short enough to be matched at all.
bool isSearchable(Code code);
// The host's hooks for a table's memory, none by default. The first makes the pages of
// [start, start + bytes) ready for writing ahead of their first write, where the host does that
// for less than a fault a page: a table hands it each part before it grows into it. The second
// asks for large pages over whole large pages, aligned, that a run will mostly fill, before
// any byte of them is touched. Pages already in use keep what they hold either way.
using PageReadier = void (*)(void* start, std::size_t bytes);
void readyPagesWith(PageReadier readier, PageReadier largePager = nullptr);
void readyPagesAhead(void* start, std::size_t bytes);
void preferLargePages(void* start, std::size_t bytes);
// For a run whose input is kLargeTableInput or more, before it writes an entry.
void preferLargeEntryPages();
// Entries are readied a block at a time, 48 KiB: a run readies at most that much it never
// uses.
inline constexpr Code kEntriesReadied = 2048;
void readyEntryBlock(Code first);
// Readies the entries from `code` on, a block of them, when `code` starts one: a test on
// every new entry, a call on one in a block.
inline void readyEntriesFrom(Code code) {
  if (code % kEntriesReadied == 0) readyEntryBlock(code);
}
// Nothing is allocated per phrase; kept so that every run ends the same way.
void releaseDictionary();
// Comparisons keep stretches of phrases spelled out, by code: a table copied back over the
// current one, not built by initDictionary and addPhrase, needs this before a search.
void forgetSpelledPhrases();

inline Code parentOf(Code code) { return Code{dictionary.entries[code].parent} - 1; }
inline Code suffixOf(Code code) { return Code{dictionary.entries[code].suffixCode} - 1; }
inline Code firstChildOf(Code code) {
  const Code child = phraseLinks[code].firstChild;
  return child == 0 ? kNoEntry : child;
}
inline Code nextSiblingOf(Code code) {
  const Code sibling = phraseLinks[code].nextSibling;
  return sibling == 0 ? kNoEntry : sibling;
}

// Spelling a phrase out of its halves, with a stack of pending halves instead of recursion.
// A half whose code is not below its entry's was undefined when the entry was made and
// spells nothing, so each step goes to an older entry and the stack never holds more.
extern Code expansionStack[kMaxEntries];

// Length of a half of entry `code`: one not below it was undefined when the entry was made
// and spells nothing.
inline std::int32_t halfLength(Code half, Code code) {
  return half >= 0 && half < code ? dictionary.entries[half].length : 0;
}

// Hands the bytes [offset, offset + count) of the phrase of `code` to
// `visit(bytes, size, whole)` piece by piece, in order, while it returns true. `whole` says
// that `bytes` is an entry's head, so kHeadBytes of it may be read. The range must lie
// within the phrase. Returns false when `visit` stopped it.
template <typename Visit>
bool visitPhrase(Code code, std::int32_t offset, std::int32_t count, Visit&& visit) {
  std::int32_t pending = 0;
  while (count > 0) {
    const PhraseEntry& e = dictionary.entries[code];
    if (e.length <= kHeadBytes) {
      const std::int32_t size = count < e.length - offset ? count : e.length - offset;
      if (!visit(e.head + offset, size, offset == 0)) return false;
      count -= size;
      if (pending == 0) break;
      code = expansionStack[--pending];
      offset = 0;
      continue;
    }
    const Code parent = Code{e.parent} - 1;
    const std::int32_t prefixLength = halfLength(parent, code);
    if (offset >= prefixLength) {
      offset -= prefixLength;
      code = Code{e.suffixCode} - 1;
      continue;
    }
    if (offset + count > prefixLength) expansionStack[pending++] = Code{e.suffixCode} - 1;
    code = parent;
  }
  return true;
}

// Copies bytes [offset, offset + count) of the phrase of `code` to `into`, which must have
// room for kHeadBytes more: whole heads go as one fixed-size copy each.
void spellPhrase(Code code, std::int32_t offset, std::int32_t count, unsigned char* into);
// How many of the bytes [offset, offset + count) of the phrase of `code` equal those at
// `data`, counted from the first until one differs. Spells only as far as they agree, so a
// comparison that fails early costs little whatever the phrase's length.
std::int32_t matchingPhraseBytes(Code code, std::int32_t offset, const unsigned char* data,
                                 std::int32_t count);

}  // namespace lzmw
