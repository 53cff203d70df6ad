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
  if (frozenIndex.built) return true;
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
  for (FrozenGroup& g : frozenIndex.rootGroups) g = FrozenGroup{0, 0, 0};
  std::memset(frozenIndex.groupCountOf, 0, sizeof frozenIndex.groupCountOf);
  std::uint32_t groupCount = 0;
  Code lastParent = kNoEntry;
  Symbol lastFirst = kNoSymbol;
  for (std::size_t i = 0; i < count; ++i) {
    const auto code = static_cast<Code>(0xFFFF - (order[i] & 0xFFFF));
    const auto second = static_cast<Symbol>(order[i] >> 16 & 0x1FF);
    const auto first = static_cast<Symbol>(order[i] >> 25 & 0xFF);
    const auto parent = static_cast<Code>(order[i] >> 33);
    const PhraseEntry& e = dictionary.entries[code];
    FrozenChild& child = frozenIndex.children[i];
    child = FrozenChild{};
    child.code = static_cast<std::uint16_t>(code);
    child.length = static_cast<std::uint16_t>(e.length);
    child.maxLiveLength = static_cast<std::uint16_t>(e.maxLiveLength);
    frozenIndex.childSecond[i] = static_cast<std::uint8_t>(second);
    std::memcpy(&child.ahead, e.bytes + dictionary.entries[parent].length + 2, 8);
    if (parent != lastParent || first != lastFirst) {
      if (parent != lastParent) frozenIndex.groupsOf[parent] = groupCount;
      ++frozenIndex.groupCountOf[parent];
      frozenIndex.groupFirst[groupCount] = static_cast<std::uint8_t>(first);
      frozenIndex.groups[groupCount++] = FrozenGroup{static_cast<std::uint32_t>(i), 0, 0};
      lastParent = parent;
      lastFirst = first;
    }
    FrozenGroup& group = frozenIndex.groups[groupCount - 1];
    ++(second == kNoSymbol ? group.singles : group.longer);
    if (parent < kRootCount) frozenIndex.rootGroups[parent * 256 + first] = group;
  }
  for (std::size_t i = 0; i < count; ++i) {
    FrozenChild& child = frozenIndex.children[i];
    child.groups = frozenIndex.groupsOf[child.code];
    child.groupCount = frozenIndex.groupCountOf[child.code];
    if (child.groupCount == 1) {
      child.onlyFirst = frozenIndex.groupFirst[child.groups];
      child.only = frozenIndex.groups[child.groups];
    }
  }
  delete[] order;
  frozenIndex.built = true;
  return true;
}

}  // namespace lzmw
