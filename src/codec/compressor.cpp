#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>

#include "codec/code_stream.h"
#include "codec/coding.h"
#include "dictionary/phrase_trie.h"

namespace lzmw {

namespace {

// How much the window reads at a time.
inline constexpr std::size_t kRefillSize = std::size_t{1} << 16;
// Input from which the search index's first table is written before the coding starts.
inline constexpr std::size_t kPreparedInput = 1024;

// The input still to code, with at least kLookaheadCapacity bytes of it in memory ahead of
// `position` until the input runs out. Searching it in place replaces the read-ahead and
// the seek back. The phrase coded last stays in it too, from `kept` on: a new entry is that
// phrase and the next one, whose bytes are then at hand.
struct InputWindow {
  std::int64_t base;  // where bytes[0] lies in the input
  std::size_t kept;
  std::size_t position;
  std::size_t end;
  bool atEnd;
  bool failed;  // a read error, not the end of the data
  unsigned char bytes[2 * kLookaheadCapacity + kRefillSize + kBytePadding];
};

// In the dictionary's buffer room, on the entries' large page when the run asks for it.
struct CompressorBuffers {
  InputWindow window;
  ByteWriter codeWriter;
};
static_assert(kCoderRoomOffset % alignof(CompressorBuffers) == 0 &&
              kCoderRoomOffset + sizeof(CompressorBuffers) <= kBufferRoomBytes);
CompressorBuffers& buffers =
    *::new (static_cast<void*>(dictionary.bufferRoom + kCoderRoomOffset)) CompressorBuffers;
InputWindow& window = buffers.window;
ByteWriter& codeWriter = buffers.codeWriter;

void fillWindow(std::FILE* in) {
  if (window.end - window.position >= static_cast<std::size_t>(kLookaheadCapacity) ||
      window.atEnd) {
    return;
  }
  const std::size_t kept = window.end - window.kept;
  std::memmove(window.bytes, window.bytes + window.kept, kept);
  window.base += static_cast<std::int64_t>(window.kept);
  window.position -= window.kept;
  window.kept = 0;
  window.end = kept + readBlock(in, window.bytes + kept, kRefillSize, window.atEnd, window.failed);
  // Zero padding, so that words read past the end hold no bytes of an earlier block.
  std::memset(window.bytes + window.end, 0, kBytePadding);
}

// While the window holds a whole read-ahead and the buffer has room, a pass is only the
// search, the code, the mark and, while the table grows, the entry of the two phrases coded
// last, with the loop's state kept out of memory. Returns the passes made; `prev` is the last
// phrase coded and, while the table grows, `prevPlace` where the search found it.
// `kIndexOnly`: the table keeps the search index alone, as a run of its own does.
template <bool kGrowing, bool kIndexOnly = false>
std::int64_t codePasses(Code& prev, TriePlace& prevPlace, std::int64_t pass, std::FILE* progress) {
  const unsigned char* at = window.bytes + window.position;
  const unsigned char* kept = window.bytes + window.kept;
  const unsigned char* const last = window.bytes + window.end - kLookaheadCapacity;
  unsigned char* out = codeWriter.data + codeWriter.used;
  unsigned char* const outLast = codeWriter.data + kWriteBufferSize - 2;
  std::int64_t nextMark = nextMarkedPass(pass);
  const std::int64_t first = pass;
  // Where `at` lies in the input is this plus how far it is into the window.
  const std::int64_t base = window.base;
  const unsigned char* const bytes = window.bytes;
  Code done = prev;
  TriePlace donePlace = prevPlace;
  // A pass writes one code and, while the table grows, makes one entry: the passes the
  // buffer and the table have room for are counted before the loop. Once the table is full
  // nothing is added to it.
  std::int64_t room = out <= outLast ? (outLast - out) / 2 + 1 : 0;
  if (kGrowing) room = std::min<std::int64_t>(room, kMaxEntries - dictionary.entryCount);
  const std::int64_t end = pass + room;
  for (;;) {
    // Up to the next mark, or the end, a pass tests neither.
    const std::int64_t stop = std::min(nextMark, end);
    std::int64_t left = stop - pass;
    while (at <= last && left > 0) {
      std::int32_t length = 0;
      TriePlace place{};
      const Code cur = matchLongestPhrase(at, kLookaheadCapacity, &length,
                                          kGrowing ? &place : nullptr, base + (at - bytes));
      out[0] = static_cast<unsigned char>(done >> 8);
      out[1] = static_cast<unsigned char>(done & 0xFF);
      out += 2;
      if constexpr (kGrowing) {
        const auto doneLength = static_cast<std::int32_t>(at - kept);
        if constexpr (kIndexOnly) {
          addSearchedPhrase(done, cur, kept, doneLength, length, donePlace);
        } else {
          addCodedPhrase(done, cur, kept, doneLength, length, donePlace);
        }
        donePlace = place;
        kept = at;
      }
      at += length;
      done = cur;
      --left;
    }
    pass = stop - left;
    if (pass != nextMark || pass >= end || at > last) break;
    // The mark of the pass coded next. Flushed when the loop stops, about once a read of
    // input: one write a mark would cost more than the coding.
    if (progress != nullptr) std::fputc('*', progress);
    nextMark += kProgressInterval;
  }
  if (progress != nullptr) std::fflush(progress);
  window.position = static_cast<std::size_t>(at - window.bytes);
  // A full table needs no phrase kept for an entry.
  window.kept = kGrowing ? static_cast<std::size_t>(kept - window.bytes) : window.position;
  codeWriter.used = static_cast<std::size_t>(out - codeWriter.data);
  prev = done;
  prevPlace = donePlace;
  return pass - first;
}

// Codes `in` after the phrase `prev`, its code still to write; from the first byte when
// `prev` is kNoEntry.
CodingStatus encodeInput(std::FILE* in, Code prev, std::FILE* progress, CodingStats& stats) {
  window.base = 0;
  window.kept = 0;
  window.position = 0;
  window.end = 0;
  window.atEnd = false;
  window.failed = false;
  forgetLabelComparison();
  fillWindow(in);
  // A few hundred bytes already file nodes on every page of the trie's first table.
  if (window.end >= kPreparedInput) prepareMatchIndex();
  // Where the search found `prev`; unknown when carrying on a stream coded before, whose
  // bytes are not in the window either.
  bool prevHeld = false;
  TriePlace prevPlace{};
  if (prev == kNoEntry) {
    if (window.position == window.end) return kCodingDone;
    // The first phrase is always one byte, whatever the table would match.
    prev = window.bytes[window.position++];
    prevHeld = true;
    prevPlace = TriePlace{static_cast<std::uint32_t>(prev), 0, 0, 0, 0};
  }
  stats.codes = 1;
  for (std::int64_t pass = 0;; ++pass) {
    std::size_t left = window.end - window.position;
    if (left < static_cast<std::size_t>(kLookaheadCapacity)) {
      fillWindow(in);
      left = window.end - window.position;
      if (left == 0) break;
    }
    if (left >= static_cast<std::size_t>(kLookaheadCapacity) &&
        (dictionary.entryCount == kMaxEntries || prevHeld)) {
      const std::int64_t made =
          dictionary.entryCount == kMaxEntries ? codePasses<false>(prev, prevPlace, pass, progress)
          : dictionary.uses == kFastSearch ? codePasses<true, true>(prev, prevPlace, pass, progress)
                                           : codePasses<true>(prev, prevPlace, pass, progress);
      if (made > 0) {
        pass += made - 1;
        stats.codes += made;
        continue;
      }
    }
    const auto available =
        static_cast<std::int32_t>(std::min<std::size_t>(left, kLookaheadCapacity));
    std::int32_t length = 0;
    TriePlace place{};
    const Code cur = matchLongestPhrase(window.bytes + window.position, available, &length, &place,
                                        window.base + static_cast<std::int64_t>(window.position));
    reportPass(progress, pass);
    ++stats.codes;
    writeCode(codeWriter, prev);
    if (dictionary.entryCount < kMaxEntries) {
      if (prevHeld) {
        const auto prevLength = static_cast<std::int32_t>(window.position - window.kept);
        addCodedPhrase(prev, cur, window.bytes + window.kept, prevLength, length, prevPlace);
      } else {
        addPhrase(prev, cur);
      }
    }
    window.kept = window.position;
    window.position += static_cast<std::size_t>(length);
    prev = cur;
    prevHeld = true;
    prevPlace = place;
    if (codeWriter.failed) return kWriteFailed;
  }
  writeCode(codeWriter, prev);
  return finishWriting(codeWriter) ? kCodingDone : kWriteFailed;
}

}  // namespace

CodingStatus compressOnTable(std::FILE* in, std::FILE* out, Code prev, std::FILE* progress,
                             CodingStats& stats) {
  stats = CodingStats{0, 0, 0};
  beginWriting(codeWriter, out);
  // The size expected is this run's alone, and only of a stream that starts here.
  sizeMatchIndexFor(prev == kNoEntry ? expectedInputBytes : -1);
  expectedInputBytes = -1;
  const std::clock_t start = std::clock();
  CodingStatus status = encodeInput(in, prev, progress, stats);
  const std::clock_t end = std::clock();
  sizeMatchIndexFor(-1);
  // A read error ends the input early; it must not pass for the end of the data.
  if (window.failed) status = kReadFailed;
  stats.elapsedMs = static_cast<std::int64_t>(end - start) * 1000 / CLOCKS_PER_SEC;
  stats.entryCount = dictionary.entryCount;
  return status;
}

CodingStatus compressStream(std::FILE* in, std::FILE* out, std::FILE* progress,
                            CodingStats& stats) {
  if (expectedInputBytes >= kLargeTableInput) {
    preferLargeEntryPages();
    preferLargeIndexPages();
  }
  initDictionary(kFastSearch);
  const CodingStatus status = compressOnTable(in, out, kNoEntry, progress, stats);
  releaseDictionary();
  return status;
}

}  // namespace lzmw
