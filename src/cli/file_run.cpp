#include "cli/file_run.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/platform.h"
#include "codec/coding.h"

namespace lzmw {

namespace {

// A name as `ls -b` shows it, but for spaces: control characters as C escapes or three
// octal digits, a backslash doubled, so that a message stays one line, no name can drive
// the terminal and a shown name stands for one name only. Other bytes stay as they are,
// UTF-8 included, but for the C1 controls that UTF-8 can spell too. Where a backslash
// separates folders (Windows) it is shown as it is: no path would read as typed otherwise,
// and no file name there holds a control character that its escape could be taken for.
void appendShownName(std::string& text, const char* name) {
  static const char kEscaped[] = "\a\b\t\n\v\f\r\\";
  static const char kLetters[] = "abtnvfr\\";
  const auto appendOctal = [&text](unsigned char byte) {
    const char digits[] = {'\\', static_cast<char>('0' + (byte >> 6)),
                           static_cast<char>('0' + ((byte >> 3) & 7)),
                           static_cast<char>('0' + (byte & 7))};
    text.append(digits, sizeof digits);
  };
  for (const unsigned char* at = reinterpret_cast<const unsigned char*>(name); *at != 0; ++at) {
    if (*at == '\\' && platform::kBackslashSeparatesFolders) {
      text += '\\';
    } else if (const char* escape = std::strchr(kEscaped, *at); escape != nullptr) {
      text += '\\';
      text += kLetters[escape - kEscaped];
    } else if (*at < 0x20 || *at == 0x7F) {
      appendOctal(*at);
    } else if (*at == 0xC2 && at[1] >= 0x80 && at[1] <= 0x9F) {
      appendOctal(at[0]);
      appendOctal(at[1]);
      ++at;
    } else {
      text += static_cast<char>(*at);
    }
  }
}

// One line on standard error, written at once.
void reportFailure(const char* message, const char* path) {
  std::string text = message;
  appendShownName(text, path);
  text += '\n';
  platform::writeToStandardError(text);
}

[[noreturn]] void failOpen(const char* message, const char* path) {
  reportFailure(message, path);
  std::exit(1);
}

constexpr char kCannotOpen[] = "blad przy ladowaniu pliku ";
constexpr char kCannotRead[] = "blad przy odczycie pliku ";
constexpr char kCannotWrite[] = "blad przy zapisie pliku ";
constexpr char kOutputIsInput[] = "plik wyjsciowy jest plikiem wejsciowym: ";
constexpr char kCorrupt[] = "uszkodzony plik skompresowany ";

// Where the marks and statistics go: never into the data. Failures are always reported on
// standard error.
std::FILE* consoleFor(std::FILE* out) {
  if (!platform::sameFile(out, stdout)) return stdout;
  if (!platform::sameFile(out, stderr)) return stderr;
  return nullptr;
}

// Closes both files and turns the run's result into a report and an exit status.
int finishRun(const char* inPath, const char* outPath, std::FILE* in, std::FILE* out,
              std::FILE* console, CodingStatus status, const CodingStats& stats, bool printStats) {
  std::fclose(in);
  if (std::fclose(out) != 0 && status == kCodingDone) status = kWriteFailed;
  if (status == kCodingDone) {
    platform::keepOutput();
    if (console != nullptr && printStats && stats.codes > 0) {
      std::fprintf(console, "Czas trwania obliczen: %lld ms.\n",
                   static_cast<long long>(stats.elapsedMs));
      std::fprintf(console, "Liczba elementow slownika: %d\n", static_cast<int>(stats.entryCount));
    }
    return 0;
  }
  platform::removeOutput();
  // Marks were printed without an end of line; the report starts on a line of its own.
  if (console != nullptr && stats.codes > 1) {
    std::fputc('\n', console);
    std::fflush(console);
  }
  switch (status) {
    case kReadFailed:
      reportFailure(kCannotRead, inPath);
      break;
    case kWriteFailed:
      reportFailure(kCannotWrite, outPath);
      break;
    case kCorruptStream:
      reportFailure(kCorrupt, inPath);
      break;
    case kCodingDone:
      break;
  }
  return 1;
}

}  // namespace

void openFiles(const char* inPath, const char* outPath, std::FILE*& in, std::FILE*& out) {
  in = platform::openInput(inPath);
  if (in == nullptr) failOpen(kCannotOpen, inPath);
  if (!platform::isReadableKind(in)) failOpen(kCannotRead, inPath);
  // Opening the output truncates it, so a second name for the input must be caught first, and
  // a name of the file standard output is open on is not opened at all.
  const platform::OutputName name = platform::examineOutputName(outPath, in);
  if (name.isInput) failOpen(kOutputIsInput, outPath);
  out = name.isStandardOutput ? platform::shareStandardOutput() : platform::openOutput(outPath, in);
  if (out == nullptr) {
    platform::removeOutput();
    failOpen(kCannotOpen, outPath);
  }
}

namespace {

using CodingRun = CodingStatus (*)(std::FILE*, std::FILE*, std::FILE*, CodingStats&);

int runOnFiles(const char* inPath, const char* outPath, CodingRun coding, bool printStats) {
  // A closed standard stream would be handed to the next file opened, and the console
  // reports would then be written into that file.
  if (!platform::makeStandardStreamsSafe()) failOpen(kCannotOpen, platform::kNullDevice);
  // Before any file is opened, so that no signal finds an output truncated and unguarded.
  platform::catchEndingSignals();
  std::FILE* in = nullptr;
  std::FILE* out = nullptr;
  openFiles(inPath, outPath, in, out);
  std::FILE* console = consoleFor(out);
  CodingStats stats{};
  const CodingStatus status = coding(in, out, console, stats);
  return finishRun(inPath, outPath, in, out, console, status, stats, printStats);
}

// A regular file's size tells either loop how much of its tables the run will fill.
CodingStatus compressSized(std::FILE* in, std::FILE* out, std::FILE* progress, CodingStats& stats) {
  expectInputSize(platform::regularFileSize(in));
  return compressStream(in, out, progress, stats);
}

CodingStatus decompressSized(std::FILE* in, std::FILE* out, std::FILE* progress,
                             CodingStats& stats) {
  expectInputSize(platform::regularFileSize(in));
  return decompressStream(in, out, progress, stats);
}

}  // namespace

int compressFile(const char* inPath, const char* outPath) {
  readyPagesWith(platform::readyPages, platform::preferLargePages);
  return runOnFiles(inPath, outPath, compressSized, true);
}

int decompressFile(const char* inPath, const char* outPath) {
  readyPagesWith(platform::readyPages, platform::preferLargePages);
  return runOnFiles(inPath, outPath, decompressSized, false);
}

}  // namespace lzmw
