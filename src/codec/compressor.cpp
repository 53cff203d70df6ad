#include <algorithm>
#include <cstring>
#include <ctime>

#include "codec/code_stream.h"
#include "codec/coding.h"
#include "dictionary/lookahead.h"

namespace lzmw {

namespace {

// The input still to code, as symbols, with at least kLookaheadCapacity of them in memory
// ahead of `position` until the input runs out. Searching it in place replaces the
// read-ahead and the seek back.
struct InputWindow {
  std::size_t position;
  std::size_t end;
  Symbol symbols[kLookaheadCapacity + kStreamBufferSize];
};

ByteReader dataReader;
ByteWriter codeWriter;
InputWindow window;

void fillWindow() {
  if (window.end - window.position >= static_cast<std::size_t>(kLookaheadCapacity) ||
      dataReader.atEnd) {
    return;
  }
  const std::size_t kept = window.end - window.position;
  std::memmove(window.symbols, window.symbols + window.position, kept * sizeof(Symbol));
  window.position = 0;
  window.end = kept;
  if (!refillReader(dataReader)) return;
  const unsigned char* bytes = dataReader.data;
  for (std::size_t i = 0; i < dataReader.end; ++i) window.symbols[kept + i] = bytes[i];
  window.end += dataReader.end;
  dataReader.position = dataReader.end;
}

CodingStatus encodeInput(std::FILE* progress, CodingStats& stats) {
  window.position = 0;
  window.end = 0;
  fillWindow();
  if (window.position == window.end) return kCodingDone;
  // The first phrase is always one byte, whatever the table would match.
  Code prev = window.symbols[window.position++];
  stats.codes = 1;
  for (std::int64_t pass = 0;; ++pass) {
    fillWindow();
    const std::size_t left = window.end - window.position;
    if (left == 0) break;
    const auto available =
        static_cast<std::int32_t>(std::min<std::size_t>(left, kLookaheadCapacity));
    const Code cur = matchLongestPhrase(window.symbols + window.position, available);
    window.position += static_cast<std::size_t>(dictionary.entries[cur].length);
    reportPass(progress, pass);
    ++stats.codes;
    writeCode(codeWriter, prev);
    if (!addPhrase(prev, cur)) return kOutOfMemory;
    prev = cur;
    if (codeWriter.failed) return kWriteFailed;
  }
  writeCode(codeWriter, prev);
  return finishWriting(codeWriter) ? kCodingDone : kWriteFailed;
}

}  // namespace

CodingStatus compressStream(std::FILE* in, std::FILE* out, std::FILE* progress,
                            CodingStats& stats) {
  stats = CodingStats{0, 0, 0};
  if (!initDictionary()) return kOutOfMemory;
  beginReading(dataReader, in);
  beginWriting(codeWriter, out);
  const std::clock_t start = std::clock();
  CodingStatus status = encodeInput(progress, stats);
  const std::clock_t end = std::clock();
  // A read error ends the input early; it must not pass for the end of the data.
  if (dataReader.failed) status = kReadFailed;
  stats.elapsedMs = static_cast<std::int64_t>(end - start) * 1000 / CLOCKS_PER_SEC;
  stats.entryCount = dictionary.entryCount;
  releaseDictionary();
  return status;
}

}  // namespace lzmw
