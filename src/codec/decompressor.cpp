#include <algorithm>
#include <cstring>

#include "codec/code_stream.h"
#include "codec/coding.h"

namespace lzmw {

namespace {

ByteReader codeReader;
ByteWriter dataWriter;

inline constexpr std::size_t kPrefetchDistance = 32;

// A code is sound when it names an entry defined before its own step, and one short enough
// to have been coded: anything else only comes from a damaged or crafted stream.
bool isSoundCode(Code code) {
  return code >= 0 && code < dictionary.entryCount &&
         dictionary.entries[code].length <= kLookaheadCapacity;
}

// With the table full, codes name fixed entries and the loop is only copying: it runs here
// on the buffers directly, for as long as the codes are buffered, handing the output on
// whenever it might lack room for a sound phrase. A short phrase goes out as one fixed-size copy of its head, a long
// one is spelled out from its halves. What stops it is left to the general step.
void decodeFrozenRun(std::FILE* progress, std::int64_t& pass, std::int64_t& codes) {
  const unsigned char* in = codeReader.data + codeReader.position;
  const unsigned char* const inEnd = codeReader.data + codeReader.end;
  unsigned char* out = dataWriter.data + dataWriter.used;
  unsigned char* const outLast = dataWriter.data + kStreamBufferSize - kLookaheadCapacity - kHeadBytes;
  std::int64_t done = 0;
  // Passes left before the next mark's pass.
  std::int64_t untilMark = (kProgressInterval - pass % kProgressInterval) % kProgressInterval;
  while (inEnd - in >= 2) {
    if (out > outLast) {
      dataWriter.used = static_cast<std::size_t>(out - dataWriter.data);
      drainWriter(dataWriter);
      out = dataWriter.data;
      if (dataWriter.failed) break;
    }
    // The codes ahead are already in the buffer: start fetching their entries now.
    if (inEnd - in >= static_cast<std::ptrdiff_t>(2 * kPrefetchDistance)) {
      const unsigned char* ahead = in + 2 * kPrefetchDistance - 2;
      __builtin_prefetch(&dictionary.entries[ahead[0] << 8 | ahead[1]]);
    }
    const Code code = in[0] << 8 | in[1];
    const PhraseEntry& entry = dictionary.entries[code];
    if (entry.length <= kHeadBytes) {
      std::memcpy(out, entry.head, kHeadBytes);
    } else if (entry.length <= kLookaheadCapacity) {
      copyPhrase(code, out);
    } else {
      break;
    }
    out += entry.length;
    in += 2;
    if (untilMark == 0) {
      reportPass(progress, 0);
      untilMark = kProgressInterval;
    }
    --untilMark;
    ++done;
  }
  codeReader.position = static_cast<std::size_t>(in - codeReader.data);
  dataWriter.used = static_cast<std::size_t>(out - dataWriter.data);
  pass += done;
  codes += done;
}

// Decodes the codes after `prev`; from the first code when `prev` is kNoEntry.
CodingStatus decodeCodes(Code prev, std::FILE* progress, CodingStats& stats) {
  if (prev == kNoEntry) {
    prev = readCode(codeReader);
    if (prev == kEndOfCodes) return kCodingDone;
    if (prev < 0 || prev >= kRootCount) return kCorruptStream;
    stats.codes = 1;
    writeByte(dataWriter, prev);
  }
  for (std::int64_t pass = 0;; ++pass) {
    if (dictionary.entryCount == kMaxEntries) decodeFrozenRun(progress, pass, stats.codes);
    const Code cur = readCode(codeReader);
    if (cur == kEndOfCodes) break;
    if (!isSoundCode(cur)) return kCorruptStream;
    writePhrase(dataWriter, cur);
    addPhrase(prev, cur);
    ++stats.codes;
    prev = cur;
    reportPass(progress, pass);
    if (dataWriter.failed) return kWriteFailed;
  }
  return kCodingDone;
}

}  // namespace

CodingStatus decompressOnTable(std::FILE* in, std::FILE* out, Code prev, std::FILE* progress,
                               CodingStats& stats) {
  stats = CodingStats{0, 0, 0};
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
  initDictionary(false);
  const CodingStatus status = decompressOnTable(in, out, kNoEntry, progress, stats);
  releaseDictionary();
  return status;
}

}  // namespace lzmw
