// The two coding loops over open streams. They report every failure through their result
// and leave files, paths and console texts to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "dictionary/phrase_table.h"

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

// Both loops write one '*' to `progress` (unless null) on each pass due a mark (below).
CodingStatus compressStream(std::FILE* in, std::FILE* out, std::FILE* progress, CodingStats& stats);
CodingStatus decompressStream(std::FILE* in, std::FILE* out, std::FILE* progress,
                              CodingStats& stats);

// How many bytes the next run of either loop will read, when the caller knows (a regular
// file's size; -1 for unknown): the compressor's search table then grows straight to about
// the size that input needs, and a long input's tables take large pages. A guess, which
// changes no output byte; that run alone takes it.
void expectInputSize(std::int64_t bytes);

// The same loops on the table as it stands, neither resetting nor releasing it, so that a
// table can be made once, saved and copied back for each run (the fuzzers do). With `prev`
// kNoEntry the stream starts here and the table must be as initDictionary leaves it (with
// the search index for the compressor); otherwise this carries on a stream coded before,
// and `stats` count this part alone. The compressor writes its last code only when the
// input ends, so its `prev` is the last phrase coded, its code not yet written; the
// decoder's is the last code read. The decoder spells from a table of its own: here it reads
// the dictionary into it first and adds each new entry to both, while decompressStream
// leaves the dictionary alone.
CodingStatus compressOnTable(std::FILE* in, std::FILE* out, Code prev, std::FILE* progress,
                             CodingStats& stats);
CodingStatus decompressOnTable(std::FILE* in, std::FILE* out, Code prev, std::FILE* progress,
                               CodingStats& stats);

// The rule for progress marks, which every loop follows: a pass is one code after the
// first, and a mark is due on pass 0, kProgressInterval, 2 * kProgressInterval, ...
inline bool isMarkedPass(std::int64_t pass) { return pass % kProgressInterval == 0; }
// The first pass from `pass` on that is due a mark: a loop that counts down to it prints
// the same marks as one that asks at every pass.
inline std::int64_t nextMarkedPass(std::int64_t pass) {
  return (pass + kProgressInterval - 1) / kProgressInterval * kProgressInterval;
}

// The mark of one pass, flushed at once.
inline void reportPass(std::FILE* progress, std::int64_t pass) {
  if (progress != nullptr && isMarkedPass(pass)) {
    std::fputc('*', progress);
    std::fflush(progress);
  }
}

}  // namespace lzmw
