// Arbitrary bytes as a code stream: each is decoded or rejected as damaged, never more.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "codec/coding.h"
#include "fuzz_streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* in = lzmw::fuzz::readingStream(data, size);
  std::FILE* out = std::fopen("/dev/null", "wb");
  if (out == nullptr) std::abort();
  lzmw::CodingStats stats{};
  const lzmw::CodingStatus status = lzmw::decompressStream(in, out, nullptr, stats);
  if (status != lzmw::kCodingDone && status != lzmw::kCorruptStream) std::abort();
  if (status == lzmw::kCodingDone && stats.codes * 2 != static_cast<std::int64_t>(size)) {
    std::abort();
  }
  std::fclose(in);
  std::fclose(out);
  return 0;
}
