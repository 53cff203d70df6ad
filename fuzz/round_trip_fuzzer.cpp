// Arbitrary bytes compressed and decompressed must come back exactly, in two bytes a code,
// and the fast search must write the same stream as the plain read-ahead search.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/coding.h"
#include "dictionary/read_ahead.h"
#include "fuzz_streams.h"
#include "saved_tables.h"

namespace {

template <typename Coding>
std::vector<std::uint8_t> codeWith(Coding coding, const std::uint8_t* data, std::size_t size,
                                   lzmw::CodingStats& stats) {
  std::FILE* in = lzmw::fuzz::readingStream(data, size);
  char* buffer = nullptr;
  std::size_t length = 0;
  std::FILE* out = open_memstream(&buffer, &length);
  if (out == nullptr || coding(in, out, stats) != lzmw::kCodingDone) std::abort();
  std::fclose(in);
  std::fclose(out);
  std::vector<std::uint8_t> result(buffer, buffer + length);
  std::free(buffer);
  return result;
}

// The plain read-ahead search, on a real stream that is sought back after every phrase,
// carrying on from the table as it stands as compressOnTable does.
std::vector<std::uint8_t> plainCompress(const std::uint8_t* data, std::size_t size,
                                        lzmw::Code prev) {
  std::vector<std::uint8_t> stream;
  auto put = [&stream](lzmw::Code code) {
    stream.push_back(static_cast<std::uint8_t>(code >> 8));
    stream.push_back(static_cast<std::uint8_t>(code & 0xFF));
  };
  std::FILE* in = lzmw::fuzz::readingStream(data, size);
  if (prev == lzmw::kNoEntry) prev = std::fgetc(in);
  if (prev != EOF) {
    for (lzmw::Code cur; (cur = lzmw::readPhrase(in)) != lzmw::kEndOfCodes; prev = cur) {
      put(prev);
      lzmw::addPhrase(prev, cur);
    }
    put(prev);
  }
  std::fclose(in);
  return stream;
}

// The fresh tables, and the tables after data that fills them.
lzmw::fuzz::SavedTables freshSearchTables;  // the compressor's
lzmw::fuzz::SavedTables freshTables;        // the decoder's and the plain search's
lzmw::fuzz::SavedTables fullTables;

// Saves the tables, checking once that the filling is coded as the plain search codes it,
// and that the decoder then holds the compressor's table. Returns the filling's last code.
lzmw::Code saveTables() {
  lzmw::initDictionary(lzmw::kFastSearch);
  lzmw::fuzz::saveTables(freshSearchTables, true);
  lzmw::initDictionary(lzmw::kPlainSearch);
  lzmw::fuzz::saveTables(freshTables, false);
  const std::vector<std::uint8_t>& filling = lzmw::fuzz::tableFillingData();
  // Filled keeping both searches' structures, so that either can carry on from it.
  const auto compress = [](std::FILE* in, std::FILE* out, lzmw::CodingStats& stats) {
    lzmw::initDictionary(lzmw::kPlainSearch | lzmw::kFastSearch);
    return lzmw::compressOnTable(in, out, lzmw::kNoEntry, nullptr, stats);
  };
  // Through decompressOnTable, which keeps the dictionary too (decompressStream keeps its
  // own table only).
  const auto decompress = [](std::FILE* in, std::FILE* out, lzmw::CodingStats& stats) {
    lzmw::initDictionary(0);
    return lzmw::decompressOnTable(in, out, lzmw::kNoEntry, nullptr, stats);
  };
  lzmw::CodingStats stats{};
  const std::vector<std::uint8_t> packed =
      codeWith(compress, filling.data(), filling.size(), stats);
  if (stats.entryCount != lzmw::kMaxEntries) std::abort();
  lzmw::fuzz::saveTables(fullTables, true);
  lzmw::fuzz::restoreTables(freshTables, false);
  if (packed != plainCompress(filling.data(), filling.size(), lzmw::kNoEntry)) std::abort();
  if (codeWith(decompress, packed.data(), packed.size(), stats) != filling ||
      std::memcmp(lzmw::dictionary.entries, fullTables.dictionary.entries,
                  sizeof lzmw::dictionary.entries) != 0) {
    std::abort();
  }
  return packed[packed.size() - 2] << 8 | packed.back();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An odd first byte puts the input behind the data that fills the table, so that the
  // search of the full table is tried as much as the growing one. Such an input is coded
  // on from the filling's last phrase: its stream follows the filling's without its last
  // code, which it writes first.
  static const lzmw::Code lastFillingCode = saveTables();
  const bool behindFilling = size > 0 && (data[0] & 1) != 0;
  const lzmw::Code prev = behindFilling ? lastFillingCode : lzmw::kNoEntry;
  const auto compress = [prev](std::FILE* in, std::FILE* out, lzmw::CodingStats& stats) {
    return lzmw::compressOnTable(in, out, prev, nullptr, stats);
  };
  const auto decompress = [prev](std::FILE* in, std::FILE* out, lzmw::CodingStats& stats) {
    return lzmw::decompressOnTable(in, out, prev, nullptr, stats);
  };
  lzmw::fuzz::restoreTables(behindFilling ? fullTables : freshSearchTables, true);
  lzmw::CodingStats stats{};
  const std::vector<std::uint8_t> packed = codeWith(compress, data, size, stats);
  if (static_cast<std::int64_t>(packed.size()) != stats.codes * 2) std::abort();
  if (behindFilling && stats.entryCount != lzmw::kMaxEntries) std::abort();
  lzmw::fuzz::restoreTables(behindFilling ? fullTables : freshTables, false);
  if (packed != plainCompress(data, size, prev)) std::abort();
  // The decoder goes on after the last code it has read, which is that first one.
  const std::size_t skipped = behindFilling ? 2 : 0;
  lzmw::fuzz::restoreTables(behindFilling ? fullTables : freshTables, false);
  if (codeWith(decompress, packed.data() + skipped, packed.size() - skipped, stats) !=
      std::vector<std::uint8_t>(data, data + size)) {
    std::abort();
  }
  return 0;
}
