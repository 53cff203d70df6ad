// The compressed format: bare 16-bit big-endian codes, no header. Streams are read and
// written through buffers of our own so that the coding loops never pay one library call
// per byte, and so that every read or write failure is kept and reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "dictionary/phrase_table.h"

namespace lzmw {

// The size of the input the caller expects the next run of either loop to read (-1: unknown),
// set by expectInputSize; the run that starts next takes it and forgets it.
extern std::int64_t expectedInputBytes;

// readCode's answer for a lone last byte, which no compressor writes.
inline constexpr Code kTruncatedCode = -2;

// A reader's block: 32768 codes keep the decoder's copy loop long between refills, and a
// larger block would only touch more pages on a stream of a few hundred KB.
inline constexpr std::size_t kReadBlockSize = std::size_t{1} << 16;
// A writer's buffer: large, so that a long phrase the decoder wrote not long ago is still
// there to copy.
inline constexpr std::size_t kWriteBufferSize = std::size_t{1} << 18;
// Bytes past a reader's block that a loop may look at without using them (stale or zero),
// and past a writer's buffer that fixed-size copies may overwrite before the drain.
inline constexpr std::size_t kReadSlack = 128;
inline constexpr std::size_t kWriteSlack = 64;

struct ByteReader {
  std::FILE* file;
  std::size_t position;
  std::size_t end;
  bool atEnd;
  bool failed;  // a read error, not the end of the data
  unsigned char data[kReadBlockSize + kReadSlack];
};

struct ByteWriter {
  std::FILE* file;
  std::size_t used;  // at most kWriteBufferSize after each write
  bool failed;
  unsigned char data[kWriteBufferSize + kWriteSlack];
};

// Reads up to `size` bytes into `into`. A short read marks the end of the input, and
// `failed` tells a read error from the end of the data.
std::size_t readBlock(std::FILE* file, unsigned char* into, std::size_t size, bool& atEnd,
                      bool& failed);

void beginReading(ByteReader& reader, std::FILE* file);
// Reads the next block; false at the end of the input or on a read error.
bool refillReader(ByteReader& reader);

void beginWriting(ByteWriter& writer, std::FILE* file);
// Hands the buffered bytes to the stream; `failed` records any short write.
void drainWriter(ByteWriter& writer);
// Drains and flushes the stream; false if any write so far failed.
bool finishWriting(ByteWriter& writer);

inline int readByte(ByteReader& reader) {
  if (reader.position == reader.end && !refillReader(reader)) return -1;
  return reader.data[reader.position++];
}

inline Code readCode(ByteReader& reader) {
  if (reader.end - reader.position >= 2) {
    const Code code = reader.data[reader.position] << 8 | reader.data[reader.position + 1];
    reader.position += 2;
    return code;
  }
  const int high = readByte(reader);
  if (high < 0) return kEndOfCodes;
  const int low = readByte(reader);
  if (low < 0) return kTruncatedCode;
  return high << 8 | low;
}

inline void writeByte(ByteWriter& writer, int byte) {
  if (writer.used == kWriteBufferSize) drainWriter(writer);
  writer.data[writer.used++] = static_cast<unsigned char>(byte);
}

inline void writeCode(ByteWriter& writer, Code code) {
  if (kWriteBufferSize - writer.used < 2) drainWriter(writer);
  writer.data[writer.used] = static_cast<unsigned char>(code >> 8);
  writer.data[writer.used + 1] = static_cast<unsigned char>(code & 0xFF);
  writer.used += 2;
}

}  // namespace lzmw
