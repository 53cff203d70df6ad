// Arbitrary bytes as a code stream: each is decoded or rejected as damaged, never more.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "codec/coding.h"
#include "fuzz_streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An odd first byte puts the codes behind a valid stream that fills the table, so that
  // decoding with the full table is tried as much as with the growing one.
  static const std::vector<std::uint8_t> filling = [] {
    std::vector<std::uint8_t> stream;
    for (int k = 0; k < 65281; ++k) {
      stream.push_back(0);
      stream.push_back(static_cast<std::uint8_t>(k * 7 + k / 256));
    }
    return stream;
  }();
  std::vector<std::uint8_t> input;
  if (size > 0 && (data[0] & 1) != 0) input = filling;
  input.insert(input.end(), data, data + size);
  std::FILE* in = lzmw::fuzz::readingStream(input.data(), input.size());
  std::FILE* out = std::fopen("/dev/null", "wb");
  if (out == nullptr) std::abort();
  lzmw::CodingStats stats{};
  const lzmw::CodingStatus status = lzmw::decompressStream(in, out, nullptr, stats);
  if (status != lzmw::kCodingDone && status != lzmw::kCorruptStream) std::abort();
  if (status == lzmw::kCodingDone && stats.codes * 2 != static_cast<std::int64_t>(input.size())) {
    std::abort();
  }
  std::fclose(in);
  std::fclose(out);
  return 0;
}
