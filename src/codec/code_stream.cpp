/*
 * Moves blocks between stdio streams and the coding loops' buffers, once beginReading or
 * beginWriting has reset them; end and failure stay set as flags, so a loop can check them later
 * than the call that failed.
 */
#include "codec/code_stream.h"

#include "codec/coding.h"

namespace lzmw {

std::int64_t expectedInputBytes = -1;

void expectInputSize(std::int64_t bytes) { expectedInputBytes = bytes; }

std::size_t readBlock(std::FILE* file, unsigned char* into, std::size_t size, bool& atEnd,
                      bool& failed) {
  const std::size_t read = std::fread(into, 1, size, file);
  if (read < size) {
    // An input of exactly 65536 bytes fills one reader block and leaves this unset; the next read
    // returns 0 and sets it.
    atEnd = true;
    failed = std::ferror(file) != 0;
  }
  return read;
}

void beginReading(ByteReader& reader, std::FILE* file) {
  reader.file = file;
  reader.position = 0;
  reader.end = 0;
  reader.atEnd = false;
  reader.failed = false;
}

bool refillReader(ByteReader& reader) {
  reader.position = 0;
  reader.end = 0;
  if (reader.atEnd) return false;
  reader.end = readBlock(reader.file, reader.data, kReadBlockSize, reader.atEnd, reader.failed);
  return reader.end > 0;
}

void beginWriting(ByteWriter& writer, std::FILE* file) {
  writer.file = file;
  writer.used = 0;
  writer.failed = false;
}

void drainWriter(ByteWriter& writer) {
  if (writer.used > 0 && !writer.failed &&
      std::fwrite(writer.data, 1, writer.used, writer.file) != writer.used) {
    writer.failed = true;
  }
  // Emptied even after a failure, dropping the bytes, so that writeByte and writeCode still find
  // room.
  writer.used = 0;
}

bool finishWriting(ByteWriter& writer) {
  drainWriter(writer);
  if (!writer.failed && std::fflush(writer.file) != 0) writer.failed = true;
  return !writer.failed;
}

}  // namespace lzmw
