// In-memory streams for the fuzzers: one to read given bytes, one to collect output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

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

// Data that fills the table, text-like and then noisy, so that what follows it is coded
// with a full, frozen table. Made the same way every time.
inline constexpr std::size_t kFillingTextSize = 60u << 10;
inline constexpr std::size_t kFillingNoiseSize = 90u << 10;

inline const std::vector<std::uint8_t>& tableFillingData() {
  static const std::vector<std::uint8_t> data = [] {
    static const char* const kWords[] = {"the ", "of ",  "and ", "phrase ", "code ", "a ",
                                         "in ",  "tree", "s ",   "e",       "x = ",  "{\n",
                                         "}\n",  "if (", ") ",   "<a>",     "</a>",  "\t"};
    std::vector<std::uint8_t> out;
    std::uint32_t state = 12345;
    auto next = [&state] {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      return state;
    };
    while (out.size() < kFillingTextSize) {
      const char* word = kWords[next() % (sizeof kWords / sizeof kWords[0])];
      while (*word != 0) out.push_back(static_cast<std::uint8_t>(*word++));
    }
    while (out.size() < kFillingTextSize + kFillingNoiseSize) {
      out.push_back(static_cast<std::uint8_t>(next() >> 11));
    }
    return out;
  }();
  return data;
}

}  // namespace lzmw::fuzz
