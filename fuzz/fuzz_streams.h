// In-memory streams for the fuzzers: one to read given bytes, one to collect output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace lzmw::fuzz {

inline std::FILE* readingStream(const std::uint8_t* data, std::size_t size) {
  // An empty buffer is not accepted by every C library; an empty stream reads the same.
  static std::uint8_t none = 0;
  std::FILE* stream =
      size == 0 ? fmemopen(&none, 1, "rb") : fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (stream == nullptr) std::abort();
  if (size == 0) std::fgetc(stream);
  return stream;
}

}  // namespace lzmw::fuzz
