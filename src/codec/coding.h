// The two coding loops over open streams. They report every failure through their result
// and leave files, paths and console texts to the caller.
#pragma once

#include <cstdint>
#include <cstdio>

namespace lzmw {

enum CodingStatus {
  kCodingDone,
  kReadFailed,
  kWriteFailed,
  kCorruptStream,
};

struct CodingStats {
  std::int64_t codes;       // codes written or read; 0 for empty data
  std::int32_t entryCount;  // table size at the end
  std::int64_t elapsedMs;   // processor time of the coding loop
};

inline constexpr std::int64_t kProgressInterval = 1000;

// Both loops write one '*' to `progress` (unless null) on pass 0, 1000, 2000, ...
// Passes are one fewer than codes: the first code opens the loop.
CodingStatus compressStream(std::FILE* in, std::FILE* out, std::FILE* progress, CodingStats& stats);
CodingStatus decompressStream(std::FILE* in, std::FILE* out, std::FILE* progress,
                              CodingStats& stats);

// Shared by both loops: a mark on every kProgressInterval-th pass, starting with the first.
inline void reportPass(std::FILE* progress, std::int64_t pass) {
  if (progress != nullptr && pass % kProgressInterval == 0) {
    std::fputc('*', progress);
    std::fflush(progress);
  }
}

}  // namespace lzmw
