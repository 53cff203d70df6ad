// Arbitrary bytes as a code stream: each is decoded or rejected as damaged, never more.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "codec/coding.h"
#include "fuzz_streams.h"
#include "saved_tables.h"

namespace {

lzmw::fuzz::SavedTables freshTables;
lzmw::fuzz::SavedTables fullTables;

// Saves the decoder's fresh table, and its table after a valid stream that fills it;
// returns that stream's last code.
lzmw::Code saveTables() {
  lzmw::initDictionary(0);
  lzmw::fuzz::saveTables(freshTables, false);
  std::vector<std::uint8_t> stream;
  for (int k = 0; k < lzmw::kCodesThatFill; ++k) {
    stream.push_back(0);
    stream.push_back(static_cast<std::uint8_t>(k * 7 + k / 256));
  }
  std::FILE* in = lzmw::fuzz::readingStream(stream.data(), stream.size());
  std::FILE* out = std::fopen("/dev/null", "wb");
  if (out == nullptr) std::abort();
  lzmw::CodingStats stats{};
  // decompressOnTable keeps the dictionary too, which decompressStream leaves alone.
  if (lzmw::decompressOnTable(in, out, lzmw::kNoEntry, nullptr, stats) != lzmw::kCodingDone ||
      stats.entryCount != lzmw::kMaxEntries) {
    std::abort();
  }
  std::fclose(in);
  std::fclose(out);
  lzmw::fuzz::saveTables(fullTables, false);
  return stream[stream.size() - 2] << 8 | stream.back();
}

// What codes spell with a full table, which they cannot change: each code's phrase in
// turn, up to the first that no compressor could have written.
std::vector<std::uint8_t> spelledByFullTable(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> spelled;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const lzmw::Code code = data[i] << 8 | data[i + 1];
    const std::int32_t length = lzmw::dictionary.entries[code].length;
    if (length > lzmw::kLookaheadCapacity) break;
    lzmw::visitPhrase(code, 0, length,
                      [&spelled](const unsigned char* bytes, std::int32_t n, bool) {
                        spelled.insert(spelled.end(), bytes, bytes + n);
                        return true;
                      });
  }
  return spelled;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An odd first byte puts the codes behind the stream that fills the table, so that
  // decoding with the full table is tried as much as with the growing one.
  static const lzmw::Code lastFillingCode = saveTables();
  const bool behindFilling = size > 0 && (data[0] & 1) != 0;
  lzmw::fuzz::restoreTables(behindFilling ? fullTables : freshTables, false);
  std::FILE* in = lzmw::fuzz::readingStream(data, size);
  // Only output from the full table is checked; a growing one may spell megabytes.
  char* buffer = nullptr;
  std::size_t length = 0;
  std::FILE* out = behindFilling ? open_memstream(&buffer, &length) : std::fopen("/dev/null", "wb");
  if (out == nullptr) std::abort();
  lzmw::CodingStats stats{};
  const lzmw::CodingStatus status = lzmw::decompressOnTable(
      in, out, behindFilling ? lastFillingCode : lzmw::kNoEntry, nullptr, stats);
  std::fclose(in);
  std::fclose(out);
  if (status != lzmw::kCodingDone && status != lzmw::kCorruptStream) std::abort();
  if (status == lzmw::kCodingDone && stats.codes * 2 != static_cast<std::int64_t>(size)) {
    std::abort();
  }
  if (behindFilling && stats.entryCount != lzmw::kMaxEntries) std::abort();
  // The frozen table's fast copying against the plain spelling of each phrase.
  if (behindFilling &&
      std::vector<std::uint8_t>(buffer, buffer + length) != spelledByFullTable(data, size)) {
    std::abort();
  }
  std::free(buffer);
  return 0;
}
