#include <algorithm>
#include <cstring>

#include "codec/code_stream.h"
#include "codec/coding.h"
#include "dictionary/word.h"

namespace lzmw {

namespace {

ByteReader codeReader;
ByteWriter dataWriter;

// Offsets in the data, counted from a base that moves up now and then so that they fit in
// 32 bits.
using Offset = std::int32_t;
// Bytes handed on since the base before the writer's first byte: offsets below are out of
// reach.
Offset handedOn;

// Each long phrase (over kHeadBytes) keeps the offset in the data where its bytes last
// began, or -1: while that is still in the writer's buffer, the phrase is one copy from
// there instead of a walk over its halves. A run of one byte is one such phrase over and
// over. The decoder never reads a long phrase's head, so the offset is kept there, in the
// entry the decoder reads anyway, and the table's entries are all the pages it needs.
Offset lastWrittenAt(const PhraseEntry& e) {
  Offset at;
  std::memcpy(&at, e.head, sizeof at);
  return at;
}
void keepWrittenAt(PhraseEntry& e, Offset at) { std::memcpy(e.head, &at, sizeof at); }
// Offsets of entries made before this run, or with another base, mean nothing here.
void forgetWrittenAt() {
  for (Code code = kRootCount; code < dictionary.entryCount; ++code) {
    PhraseEntry& e = dictionary.entries[code];
    if (e.length > kHeadBytes) keepWrittenAt(e, -1);
  }
}
// Past this many bytes handed on, the base moves up to the writer's buffer.
inline constexpr Offset kOffsetRebase = Offset{1} << 30;
static_assert(kWriteBufferSize + kWriteSlack <= std::size_t{1} << 30, "offsets pass 31 bits");

inline constexpr std::ptrdiff_t kPrefetchDistance = 32;
static_assert(2 * kPrefetchDistance <= kReadSlack, "the prefetch reads past the block");
static_assert(kHeadBytes <= kWriteSlack, "a head copy runs past the phrase");
// Past this, the buffer might lack room for a sound phrase and is handed on first.
inline constexpr std::size_t kWriteLimit = kWriteBufferSize - kLookaheadCapacity;
// The first MiB of output is handed on every 64 KiB, so that a small file touches a
// quarter of the buffer's pages; past them the whole buffer keeps long phrases in reach
// for longer.
inline constexpr std::size_t kFirstWriteLimit = (std::size_t{1} << 16) - kLookaheadCapacity;
inline constexpr Offset kFirstOutput = Offset{1} << 20;
static_assert(kFirstOutput < kOffsetRebase, "the whole buffer is taken before a rebase");
std::size_t writeLimit;

// A code is sound when it names an entry defined before its own step, and one short enough
// to have been coded: anything else only comes from a damaged or crafted stream.
bool isSoundCode(Code code) {
  return code >= 0 && code < dictionary.entryCount &&
         dictionary.entries[code].length <= kLookaheadCapacity;
}

void handOnOutput() {
  handedOn += static_cast<Offset>(dataWriter.used);
  drainWriter(dataWriter);
  if (handedOn >= kFirstOutput) writeLimit = kWriteLimit;
  // Every offset kept is now out of reach: forgotten all at once, the base moves up.
  if (handedOn > kOffsetRebase) {
    handedOn = 0;
    forgetWrittenAt();
  }
}

Offset offsetOf(const unsigned char* at) {
  return handedOn + static_cast<Offset>(at - dataWriter.data);
}

// Writes the phrase of a sound code longer than kHeadBytes at `out` and returns its end;
// up to kHeadBytes past the end are overwritten. Halves are spelled first to last with a
// stack of pending second halves; a long half still in the buffer is one copy.
unsigned char* writeLongPhrase(Code code, unsigned char* out) {
  std::int32_t pending = 0;
  for (;;) {
    const PhraseEntry& e = dictionary.entries[code];
    if (e.length <= kHeadBytes) {
      std::memcpy(out, e.head, kHeadBytes);
      out += e.length;
    } else {
      const Offset at = lastWrittenAt(e) - handedOn;
      keepWrittenAt(dictionary.entries[code], offsetOf(out));
      if (at >= 0) {
        std::memcpy(out, dataWriter.data + at, static_cast<std::size_t>(e.length));
        out += e.length;
      } else {
        // Every half of a sound entry is older and shorter, so this always ends.
        expansionStack[pending++] = Code{e.suffixCode} - 1;
        code = Code{e.parent} - 1;
        continue;
      }
    }
    if (pending == 0) return out;
    code = expansionStack[--pending];
  }
}

inline unsigned char* writePhrase(Code code, unsigned char* out) {
  const PhraseEntry& e = dictionary.entries[code];
  if (e.length <= kHeadBytes) {
    std::memcpy(out, e.head, kHeadBytes);
    return out + e.length;
  }
  return writeLongPhrase(code, out);
}

// With the table full, codes name fixed entries and the loop is only copying: it runs here
// on the buffers directly, for as long as the codes are buffered. A short phrase goes out as
// one fixed-size copy of its head, a long one through writeLongPhrase. What stops it (a
// phrase no compressor codes, a failed write) is left to the general step.
void decodeFrozenRun(std::FILE* progress, std::int64_t& pass, std::int64_t& codes) {
  const unsigned char* in = codeReader.data + codeReader.position;
  const unsigned char* const inEnd = codeReader.data + codeReader.end;
  unsigned char* out = dataWriter.data + dataWriter.used;
  unsigned char* const outLimit = dataWriter.data + writeLimit;
  const unsigned char* const first = in;
  // Passes left before the next mark's pass.
  std::int64_t untilMark = nextMarkedPass(pass) - pass;
  while (inEnd - in >= 2) {
    if (out > outLimit) {
      if (progress != nullptr) std::fflush(progress);
      dataWriter.used = static_cast<std::size_t>(out - dataWriter.data);
      handOnOutput();
      out = dataWriter.data;
      if (dataWriter.failed) break;
    }
    // A run of short codes needs no other check: it ends before the mark's pass and while
    // room is left for one sound phrase more; its last code may be that pass's or long.
    const std::ptrdiff_t room = (outLimit - out) / kHeadBytes + 1;
    const std::ptrdiff_t run =
        std::min({(inEnd - in) / 2, room, static_cast<std::ptrdiff_t>(untilMark) + 1});
    const unsigned char* const runEnd = in + 2 * run;
    const unsigned char* const runStart = in;
    std::int32_t length = 0;
    while (in != runEnd) {
      // The codes ahead are already in the buffer (or its slack): fetch their entries now.
      prefetch(&dictionary.entries[in[2 * kPrefetchDistance] << 8 | in[2 * kPrefetchDistance + 1]]);
      const PhraseEntry& entry = dictionary.entries[in[0] << 8 | in[1]];
      length = entry.length;
      if (length > kHeadBytes) break;
      std::memcpy(out, entry.head, kHeadBytes);
      out += length;
      in += 2;
    }
    if (in != runEnd) {
      if (length > kLookaheadCapacity) break;
      out = writeLongPhrase(in[0] << 8 | in[1], out);
      in += 2;
    }
    const std::int64_t done = (in - runStart) / 2;
    if (done > untilMark) {
      // Flushed with the output below: one write a mark costs more than the copying.
      if (progress != nullptr) std::fputc('*', progress);
      untilMark += kProgressInterval;
    }
    untilMark -= done;
  }
  if (progress != nullptr) std::fflush(progress);
  codeReader.position = static_cast<std::size_t>(in - codeReader.data);
  dataWriter.used = static_cast<std::size_t>(out - dataWriter.data);
  const std::int64_t done = (in - first) / 2;
  pass += done;
  codes += done;
}

// While the table grows, each code also makes an entry of the phrases of `prev` and of
// itself, joined. A decoder's table keeps no search structures, so the entry is made here
// from the two halves at hand, both defined and short enough to have been coded. Runs on
// the buffers directly while the codes are buffered, the table has room, no mark is due and
// the output has room; what stops it is left to the general step. `prevOffset` is where
// prev's bytes began, or -1.
void decodeGrowingRun(Code& prev, Offset& prevOffset, std::int64_t& pass, std::int64_t& codes) {
  const unsigned char* in = codeReader.data + codeReader.position;
  unsigned char* out = dataWriter.data + dataWriter.used;
  unsigned char* const outLimit = dataWriter.data + writeLimit;
  const std::int64_t run =
      std::min({static_cast<std::int64_t>(codeReader.end - codeReader.position) / 2,
                std::int64_t{kMaxEntries - dictionary.entryCount}, nextMarkedPass(pass) - pass});
  if (out > outLimit || prev < 0 || prev >= dictionary.entryCount) return;
  const Code first = dictionary.entryCount;
  const Code end = first + static_cast<Code>(run);
  Code code = first;
  Code last = prev;
  Offset lastOffset = prevOffset;
  while (code != end) {
    const Code cur = in[0] << 8 | in[1];
    if (cur >= code) break;
    const PhraseEntry& half = dictionary.entries[cur];
    const std::int32_t length = half.length;
    unsigned char* next;
    if (length <= kHeadBytes) {
      std::memcpy(out, half.head, kHeadBytes);
      next = out + length;
    } else {
      if (length > kLookaheadCapacity) break;
      next = writeLongPhrase(cur, out);
    }
    PhraseEntry& e = dictionary.entries[code];
    const PhraseEntry& prefix = dictionary.entries[last];
    const std::int32_t prefixLength = prefix.length;
    e.parent = static_cast<std::uint16_t>(last + 1);
    e.suffixCode = static_cast<std::uint16_t>(cur + 1);
    e.length = prefixLength + length;
    if (e.length > kHeadBytes) {
      keepWrittenAt(e, lastOffset);
    } else {
      // Heads are zero past their phrase: the suffix's whole head over the prefix's zeros.
      unsigned char joined[2 * kHeadBytes];
      std::memcpy(joined, prefix.head, kHeadBytes);
      std::memcpy(joined + prefixLength, half.head, kHeadBytes);
      std::memcpy(e.head, joined, kHeadBytes);
    }
    lastOffset = offsetOf(out);
    out = next;
    last = cur;
    in += 2;
    ++code;
    if (out > outLimit) break;
  }
  dictionary.entryCount = code;
  codeReader.position = static_cast<std::size_t>(in - codeReader.data);
  dataWriter.used = static_cast<std::size_t>(out - dataWriter.data);
  prev = last;
  prevOffset = lastOffset;
  pass += code - first;
  codes += code - first;
}

// Decodes the codes after `prev`; from the first code when `prev` is kNoEntry.
CodingStatus decodeCodes(Code prev, std::FILE* progress, CodingStats& stats) {
  // Where prev's bytes began in this output, or -1 when they are not in it: a new entry's
  // bytes are prev's and cur's, one after the other.
  Offset prevOffset = -1;
  if (prev == kNoEntry) {
    prev = readCode(codeReader);
    if (prev == kEndOfCodes) return kCodingDone;
    if (prev < 0 || prev >= kRootCount) return kCorruptStream;
    stats.codes = 1;
    writeByte(dataWriter, prev);
    prevOffset = 0;
  }
  for (std::int64_t pass = 0;; ++pass) {
    if (dictionary.entryCount == kMaxEntries) {
      decodeFrozenRun(progress, pass, stats.codes);
    } else if (dictionary.uses == 0) {
      decodeGrowingRun(prev, prevOffset, pass, stats.codes);
    }
    const Code cur = readCode(codeReader);
    if (cur == kEndOfCodes) break;
    if (!isSoundCode(cur)) return kCorruptStream;
    // Handing prev on here puts the new entry's bytes out of reach (and its offset may
    // have had the old base).
    if (dataWriter.used > writeLimit) {
      handOnOutput();
      prevOffset = -1;
    }
    unsigned char* const at = dataWriter.data + dataWriter.used;
    const Offset curOffset = offsetOf(at);
    dataWriter.used = static_cast<std::size_t>(writePhrase(cur, at) - dataWriter.data);
    const Code added = dictionary.entryCount;
    addPhrase(prev, cur);
    if (added < dictionary.entryCount && dictionary.entries[added].length > kHeadBytes) {
      keepWrittenAt(dictionary.entries[added], prevOffset);
    }
    ++stats.codes;
    prev = cur;
    prevOffset = curOffset;
    reportPass(progress, pass);
    if (dataWriter.failed) return kWriteFailed;
  }
  return kCodingDone;
}

}  // namespace

CodingStatus decompressOnTable(std::FILE* in, std::FILE* out, Code prev, std::FILE* progress,
                               CodingStats& stats) {
  stats = CodingStats{0, 0, 0};
  // Each entry's offset is set as it is added; only a stream carried on over entries made
  // before has offsets that mean nothing here (or a compressor's heads).
  if (prev != kNoEntry) forgetWrittenAt();
  handedOn = 0;
  writeLimit = kFirstWriteLimit;
  beginReading(codeReader, in);
  beginWriting(dataWriter, out);
  CodingStatus status = decodeCodes(prev, progress, stats);
  // A read error ends the codes early; it must not pass for the end of the data.
  if (codeReader.failed) status = kReadFailed;
  // What came before any damage is handed on too; the caller decides what to keep.
  const bool written = finishWriting(dataWriter);
  if (status == kCodingDone && !written) status = kWriteFailed;
  stats.entryCount = dictionary.entryCount;
  return status;
}

CodingStatus decompressStream(std::FILE* in, std::FILE* out, std::FILE* progress,
                              CodingStats& stats) {
  // The decoder never searches, so it keeps no search index.
  initDictionary(0);
  const CodingStatus status = decompressOnTable(in, out, kNoEntry, progress, stats);
  releaseDictionary();
  return status;
}

}  // namespace lzmw
