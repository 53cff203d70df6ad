// Arbitrary bytes compressed and decompressed must come back exactly, in two bytes a code,
// and the fast search must write the same stream as the plain read-ahead search.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/coding.h"
#include "dictionary/lookahead.h"
#include "fuzz_streams.h"

namespace {

std::vector<std::uint8_t> codeWith(lzmw::CodingStatus (*coding)(std::FILE*, std::FILE*, std::FILE*,
                                                                lzmw::CodingStats&),
                                   const std::uint8_t* data, std::size_t size,
                                   lzmw::CodingStats& stats) {
  std::FILE* in = lzmw::fuzz::readingStream(data, size);
  char* buffer = nullptr;
  std::size_t length = 0;
  std::FILE* out = open_memstream(&buffer, &length);
  if (out == nullptr || coding(in, out, nullptr, stats) != lzmw::kCodingDone) std::abort();
  std::fclose(in);
  std::fclose(out);
  std::vector<std::uint8_t> result(buffer, buffer + length);
  std::free(buffer);
  return result;
}

// The plain read-ahead search, on a real stream that is sought back after every phrase.
// The first `fastPart` bytes, a fixed prefix checked once at start-up, are coded with the
// fast search instead, which is what keeps a filled table affordable here.
std::vector<std::uint8_t> plainCompress(const std::vector<std::uint8_t>& input,
                                        std::size_t fastPart) {
  std::vector<std::uint8_t> stream;
  auto put = [&stream](lzmw::Code code) {
    stream.push_back(static_cast<std::uint8_t>(code >> 8));
    stream.push_back(static_cast<std::uint8_t>(code & 0xFF));
  };
  if (input.empty()) return stream;
  std::vector<std::uint8_t> padded = input;
  padded.resize(input.size() + lzmw::kBytePadding);
  lzmw::initDictionary();
  lzmw::Code prev = input[0];
  std::size_t position = 1;
  while (position < fastPart && position < input.size()) {
    const auto available =
        static_cast<std::int32_t>(std::min<std::size_t>(input.size() - position, 5000));
    std::int32_t length = 0;
    const lzmw::Code cur = lzmw::matchLongestPhrase(padded.data() + position, available, &length);
    put(prev);
    lzmw::addPhrase(prev, cur);
    position += static_cast<std::size_t>(length);
    prev = cur;
  }
  std::FILE* in = lzmw::fuzz::readingStream(input.data(), input.size());
  std::fseek(in, static_cast<long>(position), SEEK_SET);
  for (lzmw::Code cur; (cur = lzmw::readPhrase(in)) != lzmw::kEndOfCodes; prev = cur) {
    put(prev);
    lzmw::addPhrase(prev, cur);
  }
  put(prev);
  lzmw::releaseDictionary();
  std::fclose(in);
  return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An odd first byte puts the input behind data that fills the table, so that the search
  // of the full table is tried as much as the growing one.
  const std::vector<std::uint8_t>& filling = lzmw::fuzz::tableFillingData();
  static const bool fillingAgrees = [&filling] {
    lzmw::CodingStats stats{};
    const std::vector<std::uint8_t> packed =
        codeWith(lzmw::compressStream, filling.data(), filling.size(), stats);
    if (stats.entryCount != lzmw::kMaxEntries) std::abort();
    return packed == plainCompress(filling, 0);
  }();
  if (!fillingAgrees) std::abort();
  std::vector<std::uint8_t> input;
  std::size_t fastPart = 0;
  if (size > 0 && (data[0] & 1) != 0) {
    input = filling;
    fastPart = filling.size();
  }
  input.insert(input.end(), data, data + size);
  lzmw::CodingStats packedStats{};
  const std::vector<std::uint8_t> packed =
      codeWith(lzmw::compressStream, input.data(), input.size(), packedStats);
  if (static_cast<std::int64_t>(packed.size()) != packedStats.codes * 2) std::abort();
  if (packed != plainCompress(input, fastPart)) std::abort();
  lzmw::CodingStats unpackedStats{};
  const std::vector<std::uint8_t> unpacked =
      codeWith(lzmw::decompressStream, packed.data(), packed.size(), unpackedStats);
  if (unpacked != input) std::abort();
  return 0;
}
