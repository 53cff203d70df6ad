#include "cli/file_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <initializer_list>

#include "codec/coding.h"

namespace lzmw {

namespace {

// The output this run created or truncated, while removing it on a failure is right: only
// a regular file, and only until the run has finished.
const char* volatile removableOutput = nullptr;

[[noreturn]] void failOpen(const char* format, const char* path) {
  std::fprintf(stderr, format, path);
  std::exit(1);
}

void removeOutputOnSignal(int signalNumber) {
  if (const char* path = removableOutput) unlink(path);
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

void guardOutput(const char* outPath, std::FILE* out) {
  struct stat outInfo {};
  if (fstat(fileno(out), &outInfo) != 0 || !S_ISREG(outInfo.st_mode)) return;
  // Through a symbolic link it is the target that was truncated, so that is what goes.
  static char resolved[PATH_MAX];
  removableOutput = realpath(outPath, resolved) != nullptr ? resolved : outPath;
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    std::signal(signalNumber, removeOutputOnSignal);
  }
}

// Closes both files and turns the run's result into a report and an exit status.
int finishRun(const char* inPath, const char* outPath, std::FILE* in, std::FILE* out,
              CodingStatus status, const CodingStats& stats, bool printStats) {
  std::fclose(in);
  if (std::fclose(out) != 0 && status == kCodingDone) status = kWriteFailed;
  if (status == kCodingDone) {
    removableOutput = nullptr;
    if (printStats && stats.codes > 0) {
      std::printf("Czas trwania obliczen: %lld ms.\n", static_cast<long long>(stats.elapsedMs));
      std::printf("Liczba elementow slownika: %d\n", static_cast<int>(stats.entryCount));
    }
    return 0;
  }
  if (const char* path = removableOutput) {
    std::remove(path);
    removableOutput = nullptr;
  }
  // Marks were printed without an end of line; the report starts on a line of its own.
  if (stats.codes > 1) {
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  switch (status) {
    case kReadFailed:
      std::fprintf(stderr, "blad przy odczycie pliku %s\n", inPath);
      break;
    case kWriteFailed:
      std::fprintf(stderr, "blad przy zapisie pliku %s\n", outPath);
      break;
    case kCorruptStream:
      std::fprintf(stderr, "uszkodzony plik skompresowany %s\n", inPath);
      break;
    case kCodingDone:
      break;
  }
  return 1;
}

}  // namespace

void openFiles(const char* inPath, const char* outPath, std::FILE*& in, std::FILE*& out) {
  in = std::fopen(inPath, "rb");
  if (in == nullptr) failOpen("blad przy ladowaniu pliku %s\n", inPath);
  struct stat inInfo {};
  if (fstat(fileno(in), &inInfo) != 0 || S_ISDIR(inInfo.st_mode)) {
    failOpen("blad przy odczycie pliku %s\n", inPath);
  }
  // Opening the output truncates it, so a second name for the input must be caught first.
  struct stat outInfo {};
  if (stat(outPath, &outInfo) == 0 && outInfo.st_dev == inInfo.st_dev &&
      outInfo.st_ino == inInfo.st_ino) {
    failOpen("plik wyjsciowy jest plikiem wejsciowym: %s\n", outPath);
  }
  out = std::fopen(outPath, "wb");
  if (out == nullptr) failOpen("blad przy ladowaniu pliku %s\n", outPath);
  guardOutput(outPath, out);
}

namespace {

using CodingRun = CodingStatus (*)(std::FILE*, std::FILE*, std::FILE*, CodingStats&);

int runOnFiles(const char* inPath, const char* outPath, CodingRun coding, bool printStats) {
  std::FILE* in = nullptr;
  std::FILE* out = nullptr;
  openFiles(inPath, outPath, in, out);
  CodingStats stats{};
  const CodingStatus status = coding(in, out, stdout, stats);
  return finishRun(inPath, outPath, in, out, status, stats, printStats);
}

}  // namespace

int compressFile(const char* inPath, const char* outPath) {
  return runOnFiles(inPath, outPath, compressStream, true);
}

int decompressFile(const char* inPath, const char* outPath) {
  return runOnFiles(inPath, outPath, decompressStream, false);
}

}  // namespace lzmw
