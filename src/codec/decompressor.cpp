#include "codec/code_stream.h"
#include "codec/coding.h"

namespace lzmw {

namespace {

ByteReader codeReader;
ByteWriter dataWriter;

// A code is sound when it names an entry defined before its own step, and one short enough
// to have been coded: anything else only comes from a damaged or crafted stream, and
// stopping there keeps memory within what a valid stream needs.
bool isSoundCode(Code code) {
  return code >= 0 && code < dictionary.entryCount &&
         dictionary.entries[code].length <= kLookaheadCapacity;
}

CodingStatus decodeCodes(std::FILE* progress, CodingStats& stats) {
  Code prev = readCode(codeReader);
  if (prev == kEndOfCodes) return kCodingDone;
  if (prev < 0 || prev >= kRootCount) return kCorruptStream;
  stats.codes = 1;
  writeByte(dataWriter, prev);
  std::int64_t pass = 0;
  for (Code cur = readCode(codeReader); cur != kEndOfCodes; ++pass) {
    if (!isSoundCode(cur)) return kCorruptStream;
    writePhrase(dataWriter, cur);
    if (!addPhrase(prev, cur)) return kOutOfMemory;
    ++stats.codes;
    prev = cur;
    cur = readCode(codeReader);
    reportPass(progress, pass);
    if (dataWriter.failed) return kWriteFailed;
  }
  return kCodingDone;
}

}  // namespace

CodingStatus decompressStream(std::FILE* in, std::FILE* out, std::FILE* progress,
                              CodingStats& stats) {
  stats = CodingStats{0, 0, 0};
  if (!initDictionary()) return kOutOfMemory;
  beginReading(codeReader, in);
  beginWriting(dataWriter, out);
  CodingStatus status = decodeCodes(progress, stats);
  // A read error ends the codes early; it must not pass for the end of the data.
  if (codeReader.failed) status = kReadFailed;
  // What came before any damage is handed on too; the caller decides what to keep.
  const bool written = finishWriting(dataWriter);
  if (status == kCodingDone && !written) status = kWriteFailed;
  stats.entryCount = dictionary.entryCount;
  releaseDictionary();
  return status;
}

}  // namespace lzmw
