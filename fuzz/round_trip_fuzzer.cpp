// Arbitrary bytes compressed and decompressed must come back exactly, in two bytes a code,
// and the fast search must write the same stream as the plain read-ahead search.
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

std::vector<std::uint8_t> plainCompress(const std::uint8_t* data, std::size_t size) {
  std::FILE* in = lzmw::fuzz::readingStream(data, size);
  std::vector<std::uint8_t> stream;
  auto put = [&stream](lzmw::Code code) {
    stream.push_back(static_cast<std::uint8_t>(code >> 8));
    stream.push_back(static_cast<std::uint8_t>(code & 0xFF));
  };
  if (!lzmw::initDictionary()) std::abort();
  if (const int first = std::fgetc(in); first != EOF) {
    lzmw::Code prev = first;
    for (lzmw::Code cur; (cur = lzmw::readPhrase(in)) != lzmw::kEndOfCodes; prev = cur) {
      put(prev);
      if (!lzmw::addPhrase(prev, cur)) std::abort();
    }
    put(prev);
  }
  lzmw::releaseDictionary();
  std::fclose(in);
  return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lzmw::CodingStats packedStats{};
  const std::vector<std::uint8_t> packed = codeWith(lzmw::compressStream, data, size, packedStats);
  if (static_cast<std::int64_t>(packed.size()) != packedStats.codes * 2) std::abort();
  if (packed != plainCompress(data, size)) std::abort();
  lzmw::CodingStats unpackedStats{};
  const std::vector<std::uint8_t> unpacked =
      codeWith(lzmw::decompressStream, packed.data(), packed.size(), unpackedStats);
  if (unpacked.size() != size || (size > 0 && std::memcmp(unpacked.data(), data, size) != 0)) {
    std::abort();
  }
  return 0;
}
