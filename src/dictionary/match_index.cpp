#include "dictionary/match_index.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace lzmw {

FrozenIndex frozenIndex;

void resetMatchIndex() {
  for (MatchSlot& s : dictionary.matchIndex) s = MatchSlot{0, kNoEntry};
  frozenIndex.built = false;
}

void indexLiveChild(Code code) {
  PhraseEntry& e = dictionary.entries[code];
  e.maxLiveLength = e.length;
  const std::int32_t base = dictionary.entries[e.parent].length;
  const Symbol second = e.length > base + 1 ? e.symbols[base + 1] : kNoSymbol;
  const std::uint64_t key = matchKey(e.parent, e.symbols[base], second);
  for (std::uint32_t slot = matchSlotOf(key);; slot = (slot + 1) & (kMatchIndexSize - 1)) {
    MatchSlot& s = dictionary.matchIndex[slot];
    if (s.key == 0) s = MatchSlot{key, kNoEntry};
    if (s.key == key) {
      e.nextMatchSibling = s.newestChild;
      s.newestChild = code;
      break;
    }
  }
  for (Code p = e.parent; p != kNoEntry && dictionary.entries[p].maxLiveLength < e.length;
       p = dictionary.entries[p].parent) {
    dictionary.entries[p].maxLiveLength = e.length;
  }
}

namespace {

// Sort key of a filed child: parent, first symbol, second symbol, then newest first.
std::uint64_t frozenOrder(Code parent, Symbol first, Symbol second, Code code) {
  return static_cast<std::uint64_t>(parent) << 33 | static_cast<std::uint64_t>(first) << 25 |
         static_cast<std::uint64_t>(second) << 16 | static_cast<std::uint64_t>(0xFFFF - code);
}

}  // namespace

bool freezeMatchIndex() {
  if (dictionary.entryCount < kMaxEntries) return false;
  std::uint64_t* order = new (std::nothrow) std::uint64_t[kMaxEntries];
  if (order == nullptr) return false;
  std::size_t count = 0;
  for (const MatchSlot& s : dictionary.matchIndex) {
    if (s.key == 0) continue;
    const auto parent = static_cast<Code>((s.key - 1) >> 17);
    const auto first = static_cast<Symbol>((s.key - 1) >> 9 & 0xFF);
    const auto second = static_cast<Symbol>((s.key - 1) & 0x1FF);
    for (Code c = s.newestChild; c != kNoEntry; c = dictionary.entries[c].nextMatchSibling) {
      order[count++] = frozenOrder(parent, first, second, c);
    }
  }
  std::sort(order, order + count);
  std::uint32_t groupCount = 0;
  Code parent = 0;
  frozenIndex.groupStart[0] = 0;
  for (std::int32_t& g : frozenIndex.rootGroup) g = -1;
  for (std::size_t i = 0; i < count; ++i) {
    const auto code = static_cast<Code>(0xFFFF - (order[i] & 0xFFFF));
    const auto second = static_cast<Symbol>(order[i] >> 16 & 0x1FF);
    const auto first = static_cast<Symbol>(order[i] >> 25 & 0xFF);
    const PhraseEntry& e = dictionary.entries[code];
    FrozenChild& child = frozenIndex.children[i];
    child.code = code;
    child.length = e.length;
    child.maxLiveLength = e.maxLiveLength;
    child.second = second;
    std::memcpy(&child.ahead, e.bytes + dictionary.entries[e.parent].length + 2, 8);
    const auto index = static_cast<std::uint32_t>(i);
    if (groupCount == 0 || e.parent != parent ||
        frozenIndex.groups[groupCount - 1].first != first) {
      while (parent < e.parent) frozenIndex.groupStart[++parent] = groupCount;
      if (parent < kRootCount) {
        frozenIndex.rootGroup[parent * 256 + first] = static_cast<std::int32_t>(groupCount);
      }
      frozenIndex.groups[groupCount++] = FrozenGroup{first, index, index, index};
    }
    FrozenGroup& group = frozenIndex.groups[groupCount - 1];
    group.end = index + 1;
    if (second != kNoSymbol) group.singles = group.end;
  }
  while (parent < kMaxEntries) frozenIndex.groupStart[++parent] = groupCount;
  delete[] order;
  frozenIndex.built = true;
  return true;
}

}  // namespace lzmw
