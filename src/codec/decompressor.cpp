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

// The decoder's own table. It spells a short phrase from its bytes and a long one from
// where it last wrote it or from its halves, and needs nothing else of either: 16 bytes an
// entry (1 MiB, against the dictionary's 24 bytes), whose pages are most of what a run
// touches, each entry within one cache line.
inline constexpr std::int32_t kShortBytes = kHeadBytes - 1;
struct alignas(16) DecodedEntry {
  // A short phrase (up to kShortBytes) holds its bytes, zero after them, and its length in
  // the last byte, so that it goes out as one fixed-size copy. A long one has zero there,
  // and holds its prefix's and suffix's codes, the offset in the data where its bytes last
  // began (or -1) and its length: while those bytes are still in the writer's buffer, the
  // phrase is one copy from there instead of a walk over its halves. A run of one byte is
  // one such phrase over and over.
  unsigned char bytes[kHeadBytes];
};
static_assert(sizeof(DecodedEntry) == kHeadBytes, "a decoded entry holds padding");

// A large page of its own, so that each part readied is whole pages and a long stream's
// table can take that page in one fault.
struct alignas(kLargePageBytes) TablePage {
  DecodedEntry entries[kMaxEntries + 1];
};
TablePage tablePage;
DecodedEntry* const table = tablePage.entries;
// A stream this long (half as many codes, each an entry) fills half of the table's page.
inline constexpr std::int64_t kLargeStreamBytes = 64 * 1024;
Code tableCount;
// Entries below this are readied: as far as the codes buffered reach, each of which makes
// one entry, in whole pages, so that a stream readies about what it uses in a call a block.
Code readiedCount;
inline constexpr Code kEntriesAPage = 4096 / sizeof(DecodedEntry);
// Whether each entry is also added to the dictionary, for a caller that reads it.
bool keepsDictionary;

// The length of a short phrase, zero for a long one.
std::int32_t shortLength(const DecodedEntry& e) { return e.bytes[kShortBytes]; }
Code prefixCodeOf(const DecodedEntry& e) {
  std::uint16_t code;
  std::memcpy(&code, e.bytes, sizeof code);
  return code;
}
Code suffixCodeOf(const DecodedEntry& e) {
  std::uint16_t code;
  std::memcpy(&code, e.bytes + 2, sizeof code);
  return code;
}
Offset lastWrittenAt(const DecodedEntry& e) {
  Offset at;
  std::memcpy(&at, e.bytes + 4, sizeof at);
  return at;
}
void keepWrittenAt(DecodedEntry& e, Offset at) { std::memcpy(e.bytes + 4, &at, sizeof at); }
std::int32_t longLength(const DecodedEntry& e) {
  std::int32_t length;
  std::memcpy(&length, e.bytes + 8, sizeof length);
  return length;
}
std::int32_t lengthOf(const DecodedEntry& e) {
  const std::int32_t length = shortLength(e);
  return length != 0 ? length : longLength(e);
}

void defineLong(DecodedEntry& e, Code prefixCode, Code suffixCode, Offset at, std::int32_t length) {
  const std::uint16_t halves[2] = {static_cast<std::uint16_t>(prefixCode),
                                   static_cast<std::uint16_t>(suffixCode)};
  std::memcpy(e.bytes, halves, sizeof halves);
  keepWrittenAt(e, at);
  std::memcpy(e.bytes + 8, &length, sizeof length);
  e.bytes[kShortBytes] = 0;
}

// The 256 roots, for a stream from its first code.
void startTable() {
  for (Code code = 0; code < kRootCount; ++code) {
    DecodedEntry& e = table[code];
    std::memset(e.bytes, 0, sizeof e.bytes);
    e.bytes[0] = static_cast<unsigned char>(code);
    e.bytes[kShortBytes] = 1;
  }
  tableCount = kRootCount;
  readiedCount = 0;
}

// The dictionary as it stands, for a stream carried on over it.
void loadTable() {
  tableCount = dictionary.entryCount;
  readiedCount = 0;
  for (Code code = 0; code < tableCount; ++code) {
    const PhraseEntry& from = dictionary.entries[code];
    DecodedEntry& e = table[code];
    if (from.length > 0 && from.length <= kShortBytes) {
      std::memcpy(e.bytes, from.head, kHeadBytes);
      e.bytes[kShortBytes] = static_cast<unsigned char>(from.length);
    } else {
      defineLong(e, parentOf(code), suffixOf(code), -1, from.length);
    }
  }
}

// Offsets kept with another base mean nothing now.
void forgetWrittenAt() {
  for (Code code = kRootCount; code < tableCount; ++code) {
    DecodedEntry& e = table[code];
    if (shortLength(e) == 0) keepWrittenAt(e, -1);
  }
}

// Past this many bytes handed on, the base moves up to the writer's buffer.
inline constexpr Offset kOffsetRebase = Offset{1} << 30;
static_assert(kWriteBufferSize + kWriteSlack <= std::size_t{1} << 30, "offsets pass 31 bits");

inline constexpr std::ptrdiff_t kPrefetchDistance = 32;
static_assert(2 * kPrefetchDistance <= kReadSlack, "the prefetch reads past the block");
static_assert(kHeadBytes <= kWriteSlack, "a head copy runs past the phrase");
// Past this, the buffer might lack room for a sound phrase and is handed on first. The
// whole buffer from the start: a long phrase still in it is one copy instead of a walk over
// its halves' entries, which saves more than the pages it takes cost.
inline constexpr std::size_t kWriteLimit = kWriteBufferSize - kLookaheadCapacity;

// A code is sound when it names an entry defined before its own step, and one short enough
// to have been coded: anything else only comes from a damaged or crafted stream.
bool isSoundCode(Code code) {
  return code >= 0 && code < tableCount && lengthOf(table[code]) <= kLookaheadCapacity;
}

void handOnOutput() {
  handedOn += static_cast<Offset>(dataWriter.used);
  drainWriter(dataWriter);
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
    DecodedEntry& e = table[code];
    if (const std::int32_t length = shortLength(e); length != 0) {
      std::memcpy(out, e.bytes, kHeadBytes);
      out += length;
    } else {
      const Offset at = lastWrittenAt(e) - handedOn;
      keepWrittenAt(e, offsetOf(out));
      if (at >= 0) {
        const std::int32_t whole = longLength(e);
        std::memcpy(out, dataWriter.data + at, static_cast<std::size_t>(whole));
        out += whole;
      } else {
        // Every half of a sound entry is older and shorter, so this always ends.
        expansionStack[pending++] = suffixCodeOf(e);
        code = prefixCodeOf(e);
        continue;
      }
    }
    if (pending == 0) return out;
    code = expansionStack[--pending];
  }
}

inline unsigned char* writePhrase(Code code, unsigned char* out) {
  const DecodedEntry& e = table[code];
  if (const std::int32_t length = shortLength(e); length != 0) {
    std::memcpy(out, e.bytes, kHeadBytes);
    return out + length;
  }
  return writeLongPhrase(code, out);
}

// Entry `code`, the phrases of two sound codes joined, the first's bytes beginning at `at`
// (or -1) and the second's right after them.
inline void addEntry(Code code, Code prefixCode, Code suffixCode, Offset at) {
  DecodedEntry& e = table[code];
  const DecodedEntry& prefix = table[prefixCode];
  const DecodedEntry& suffix = table[suffixCode];
  const std::int32_t prefixLength = lengthOf(prefix);
  const std::int32_t length = prefixLength + lengthOf(suffix);
  if (length > kShortBytes) {
    defineLong(e, prefixCode, suffixCode, at, length);
  } else {
    // Short phrases are zero past their bytes: the suffix's whole entry over the prefix's
    // zeros, in place, running on into the next entry (not defined yet; the table has a
    // spare at its end), then the length. Through a buffer read back whole, the copy would
    // wait for the stores it overlaps.
    unsigned char* const bytes = reinterpret_cast<unsigned char*>(table) + code * kHeadBytes;
    std::memcpy(bytes, prefix.bytes, kHeadBytes);
    std::memcpy(bytes + prefixLength, suffix.bytes, kHeadBytes);
    bytes[kShortBytes] = static_cast<unsigned char>(length);
  }
  if (keepsDictionary) addPhrase(prefixCode, suffixCode);
}

// With the table full, codes name fixed entries and the loop is only copying: it runs here
// on the buffers directly, for as long as the codes are buffered. A short phrase goes out as
// one fixed-size copy of its head, a long one through writeLongPhrase. What stops it (a
// phrase no compressor codes, a failed write) is left to the general step.
void decodeFrozenRun(std::FILE* progress, std::int64_t& pass, std::int64_t& codes) {
  const unsigned char* in = codeReader.data + codeReader.position;
  const unsigned char* const inEnd = codeReader.data + codeReader.end;
  unsigned char* out = dataWriter.data + dataWriter.used;
  unsigned char* const outLimit = dataWriter.data + kWriteLimit;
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
    while (in != runEnd) {
      // The codes ahead are already in the buffer (or its slack): fetch their entries now.
      prefetch(&table[in[2 * kPrefetchDistance] << 8 | in[2 * kPrefetchDistance + 1]]);
      const DecodedEntry& entry = table[in[0] << 8 | in[1]];
      const std::int32_t length = shortLength(entry);
      if (length == 0) break;
      std::memcpy(out, entry.bytes, kHeadBytes);
      out += length;
      in += 2;
    }
    if (in != runEnd) {
      if (longLength(table[in[0] << 8 | in[1]]) > kLookaheadCapacity) break;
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
// itself, joined. Runs on the buffers directly while the codes are buffered, the table has
// room, no mark is due and the output has room; what stops it is left to the general step.
// `prevOffset` is where prev's bytes began, or -1.
void decodeGrowingRun(Code& prev, Offset& prevOffset, std::int64_t& pass, std::int64_t& codes) {
  const unsigned char* in = codeReader.data + codeReader.position;
  unsigned char* out = dataWriter.data + dataWriter.used;
  unsigned char* const outLimit = dataWriter.data + kWriteLimit;
  const std::int64_t buffered = static_cast<std::int64_t>(codeReader.end - codeReader.position) / 2;
  const std::int64_t run =
      std::min({buffered, std::int64_t{kMaxEntries - tableCount}, nextMarkedPass(pass) - pass});
  if (out > outLimit) return;
  const Code first = tableCount;
  const Code end = first + static_cast<Code>(run);
  if (end > readiedCount) {
    const Code reach = static_cast<Code>(std::min<std::int64_t>(kMaxEntries, first + buffered));
    const Code upTo = (reach + kEntriesAPage - 1) / kEntriesAPage * kEntriesAPage;
    readyPagesAhead(&table[readiedCount],
                    static_cast<std::size_t>(upTo - readiedCount) * sizeof(DecodedEntry));
    readiedCount = upTo;
  }
  Code code = first;
  Code last = prev;
  Offset lastOffset = prevOffset;
  while (code != end) {
    // Most codes name an entry far back in a table larger than the cache: fetched ahead.
    prefetch(&table[in[2 * kPrefetchDistance] << 8 | in[2 * kPrefetchDistance + 1]]);
    const Code cur = in[0] << 8 | in[1];
    if (cur >= code) break;
    const DecodedEntry& half = table[cur];
    unsigned char* next;
    if (const std::int32_t length = shortLength(half); length != 0) {
      std::memcpy(out, half.bytes, kHeadBytes);
      next = out + length;
    } else {
      if (longLength(half) > kLookaheadCapacity) break;
      next = writeLongPhrase(cur, out);
    }
    addEntry(code, last, cur, lastOffset);
    lastOffset = offsetOf(out);
    out = next;
    last = cur;
    in += 2;
    ++code;
    if (out > outLimit) break;
  }
  tableCount = code;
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
    if (tableCount == kMaxEntries) {
      decodeFrozenRun(progress, pass, stats.codes);
    } else {
      decodeGrowingRun(prev, prevOffset, pass, stats.codes);
    }
    const Code cur = readCode(codeReader);
    if (cur == kEndOfCodes) break;
    if (!isSoundCode(cur)) return kCorruptStream;
    // Handing prev on here puts the new entry's bytes out of reach (and its offset may
    // have had the old base).
    if (dataWriter.used > kWriteLimit) {
      handOnOutput();
      prevOffset = -1;
    }
    unsigned char* const at = dataWriter.data + dataWriter.used;
    const Offset curOffset = offsetOf(at);
    dataWriter.used = static_cast<std::size_t>(writePhrase(cur, at) - dataWriter.data);
    if (tableCount < kMaxEntries) addEntry(tableCount++, prev, cur, prevOffset);
    ++stats.codes;
    prev = cur;
    prevOffset = curOffset;
    reportPass(progress, pass);
    if (dataWriter.failed) return kWriteFailed;
  }
  return kCodingDone;
}

}  // namespace

namespace {

CodingStatus decodeStream(std::FILE* in, std::FILE* out, Code prev, std::FILE* progress,
                          CodingStats& stats) {
  stats = CodingStats{0, 0, 0};
  handedOn = 0;
  beginReading(codeReader, in);
  beginWriting(dataWriter, out);
  CodingStatus status = decodeCodes(prev, progress, stats);
  // A read error ends the codes early; it must not pass for the end of the data.
  if (codeReader.failed) status = kReadFailed;
  // What came before any damage is handed on too; the caller decides what to keep.
  const bool written = finishWriting(dataWriter);
  if (status == kCodingDone && !written) status = kWriteFailed;
  stats.entryCount = tableCount;
  return status;
}

}  // namespace

CodingStatus decompressOnTable(std::FILE* in, std::FILE* out, Code prev, std::FILE* progress,
                               CodingStats& stats) {
  expectedInputBytes = -1;
  loadTable();
  keepsDictionary = true;
  // The code read last was sound, or the table is not the one it was read with.
  if (prev != kNoEntry && !isSoundCode(prev)) {
    stats = CodingStats{0, tableCount, 0};
    return kCorruptStream;
  }
  return decodeStream(in, out, prev, progress, stats);
}

CodingStatus decompressStream(std::FILE* in, std::FILE* out, std::FILE* progress,
                              CodingStats& stats) {
  // The decoder never searches, and keeps its own table: the dictionary is left alone.
  if (expectedInputBytes >= kLargeStreamBytes) preferLargePages(&tablePage, sizeof tablePage);
  expectedInputBytes = -1;
  startTable();
  keepsDictionary = false;
  return decodeStream(in, out, kNoEntry, progress, stats);
}

}  // namespace lzmw
