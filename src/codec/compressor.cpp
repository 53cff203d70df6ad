#include <algorithm>
#include <cstring>
#include <ctime>

#include "codec/code_stream.h"
#include "codec/coding.h"
#include "dictionary/lookahead.h"

namespace lzmw {

namespace {

// How much the window reads at a time.
inline constexpr std::size_t kRefillSize = std::size_t{1} << 16;

// The input still to code, with at least kLookaheadCapacity bytes of it in memory ahead of
// `position` until the input runs out. Searching it in place replaces the read-ahead and
// the seek back.
struct InputWindow {
  std::size_t position;
  std::size_t end;
  bool atEnd;
  bool failed;  // a read error, not the end of the data
  unsigned char bytes[kLookaheadCapacity + kRefillSize + kBytePadding];
};

ByteWriter codeWriter;
InputWindow window;

void fillWindow(std::FILE* in) {
  if (window.end - window.position >= static_cast<std::size_t>(kLookaheadCapacity) ||
      window.atEnd) {
    return;
  }
  const std::size_t kept = window.end - window.position;
  std::memmove(window.bytes, window.bytes + window.position, kept);
  window.position = 0;
  window.end = kept + readBlock(in, window.bytes + kept, kRefillSize, window.atEnd, window.failed);
}

// Codes `in` after the phrase `prev`, its code still to write; from the first byte when
// `prev` is kNoEntry.
CodingStatus encodeInput(std::FILE* in, Code prev, std::FILE* progress, CodingStats& stats) {
  window.position = 0;
  window.end = 0;
  window.atEnd = false;
  window.failed = false;
  fillWindow(in);
  if (prev == kNoEntry) {
    if (window.position == window.end) return kCodingDone;
    // The first phrase is always one byte, whatever the table would match.
    prev = window.bytes[window.position++];
  }
  stats.codes = 1;
  for (std::int64_t pass = 0;; ++pass) {
    std::size_t left = window.end - window.position;
    if (left < static_cast<std::size_t>(kLookaheadCapacity)) {
      fillWindow(in);
      left = window.end - window.position;
      if (left == 0) break;
    }
    const auto available =
        static_cast<std::int32_t>(std::min<std::size_t>(left, kLookaheadCapacity));
    std::int32_t length = 0;
    const Code cur = matchLongestPhrase(window.bytes + window.position, available, &length);
    window.position += static_cast<std::size_t>(length);
    reportPass(progress, pass);
    ++stats.codes;
    writeCode(codeWriter, prev);
    if (dictionary.entryCount < kMaxEntries) addPhrase(prev, cur);
    prev = cur;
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
  const std::clock_t start = std::clock();
  CodingStatus status = encodeInput(in, prev, progress, stats);
  const std::clock_t end = std::clock();
  // A read error ends the input early; it must not pass for the end of the data.
  if (window.failed) status = kReadFailed;
  stats.elapsedMs = static_cast<std::int64_t>(end - start) * 1000 / CLOCKS_PER_SEC;
  stats.entryCount = dictionary.entryCount;
  return status;
}

CodingStatus compressStream(std::FILE* in, std::FILE* out, std::FILE* progress,
                            CodingStats& stats) {
  initDictionary();
  const CodingStatus status = compressOnTable(in, out, kNoEntry, progress, stats);
  releaseDictionary();
  return status;
}

}  // namespace lzmw
