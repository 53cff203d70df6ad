#include "cli/file_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>

#include "codec/coding.h"

namespace lzmw {

namespace {

// Signals that end the process by default and come from outside the run: a user, a
// terminal, a reader that went away, a timer or a limit. Faults of the run itself
// (SIGSEGV, SIGBUS, SIGABRT, ...) are left to their default, and to the sanitizers.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGPIPE,   SIGALRM, SIGTERM,
                                  SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};

sigset_t endingSignals;

// The output this run created or truncated, by a name that reached it when it was opened,
// while removing it on a failure is right: only a regular file, and only until the run has
// finished. The signal handler reads it, so it is written with the ending signals blocked.
struct RemovableOutput {
  const char* path;
  dev_t device;
  ino_t inode;
};
RemovableOutput removable{};
volatile std::sig_atomic_t outputRemovable = 0;

// Async-signal-safe. The name may have been pointed at another file since the open; that
// file is none of this run's business.
void removeIfStillOurs() {
  struct stat now {};
  if (lstat(removable.path, &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == removable.device &&
      now.st_ino == removable.inode) {
    unlink(removable.path);
  }
}

void removeOutputOnSignal(int signalNumber) {
  if (outputRemovable != 0) removeIfStillOurs();
  // Blocked until the handler returns, then it ends the process as it would have.
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

void removeOutput() {
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &endingSignals, &previous);
  if (outputRemovable != 0) removeIfStillOurs();
  outputRemovable = 0;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

[[noreturn]] void failOpen(const char* format, const char* path) {
  std::fprintf(stderr, format, path);
  std::exit(1);
}

// A closed standard descriptor would be handed to the next file opened, and the console
// reports would then be written into that file.
void openStandardDescriptors() {
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    if (open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY) != descriptor) {
      failOpen("blad przy ladowaniu pliku %s\n", "/dev/null");
    }
  }
}

// Before any file is opened, so that no signal finds an output truncated and unguarded.
// What the caller chose to ignore stays ignored. A file-size limit must show as a failed
// write, not as a silent death.
void installSignalHandlers() {
  sigemptyset(&endingSignals);
  for (int signalNumber : kEndingSignals) sigaddset(&endingSignals, signalNumber);
  struct sigaction removing {};
  removing.sa_handler = removeOutputOnSignal;
  removing.sa_mask = endingSignals;
  for (int signalNumber : kEndingSignals) {
    struct sigaction inherited {};
    if (sigaction(signalNumber, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) {
      continue;
    }
    sigaction(signalNumber, &removing, nullptr);
  }
  signal(SIGXFSZ, SIG_IGN);
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Called with the ending signals blocked. Through a symbolic link it is the target that was
// truncated, so the name kept is the target's.
void guardOutput(const char* outPath, int descriptor) {
  struct stat opened {};
  if (fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode)) return;
  static char resolved[PATH_MAX];
  struct stat named {};
  if (lstat(outPath, &named) == 0 && sameFile(named, opened)) {
    removable.path = outPath;
  } else if (realpath(outPath, resolved) != nullptr && lstat(resolved, &named) == 0 &&
             sameFile(named, opened)) {
    removable.path = resolved;
  } else {
    return;
  }
  removable.device = opened.st_dev;
  removable.inode = opened.st_ino;
  outputRemovable = 1;
}

// "wb", except that a new file gets no permission the input lacks. The ending signals are
// held from the truncation until the file is guarded.
int openOutput(const char* outPath, mode_t mode) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &endingSignals, &previous);
  int descriptor = open(outPath, kFlags | O_NONBLOCK, mode);
  if (descriptor < 0 && errno == ENXIO) {
    // A pipe with no reader yet: waited for with the signals open, as nothing has changed.
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    descriptor = open(outPath, kFlags, mode);
    sigprocmask(SIG_BLOCK, &endingSignals, nullptr);
  }
  if (descriptor >= 0) {
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    guardOutput(outPath, descriptor);
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return descriptor;
}

bool isNullDevice(const struct stat& file) {
  struct stat null {};
  return S_ISCHR(file.st_mode) && stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
         null.st_rdev == file.st_rdev;
}

// Where the marks and statistics go: never into the data, which the null device does not
// keep. Failures are always reported on standard error.
std::FILE* consoleFor(std::FILE* out) {
  struct stat output {};
  struct stat console {};
  if (fstat(fileno(out), &output) != 0 || isNullDevice(output)) return stdout;
  if (fstat(STDOUT_FILENO, &console) != 0 || !sameFile(console, output)) return stdout;
  if (fstat(STDERR_FILENO, &console) != 0 || !sameFile(console, output)) return stderr;
  return nullptr;
}

// Closes both files and turns the run's result into a report and an exit status.
int finishRun(const char* inPath, const char* outPath, std::FILE* in, std::FILE* out,
              std::FILE* console, CodingStatus status, const CodingStats& stats, bool printStats) {
  std::fclose(in);
  if (std::fclose(out) != 0 && status == kCodingDone) status = kWriteFailed;
  if (status == kCodingDone) {
    outputRemovable = 0;
    if (console != nullptr && printStats && stats.codes > 0) {
      std::fprintf(console, "Czas trwania obliczen: %lld ms.\n",
                   static_cast<long long>(stats.elapsedMs));
      std::fprintf(console, "Liczba elementow slownika: %d\n", static_cast<int>(stats.entryCount));
    }
    return 0;
  }
  removeOutput();
  // Marks were printed without an end of line; the report starts on a line of its own.
  if (console != nullptr && stats.codes > 1) {
    std::fputc('\n', console);
    std::fflush(console);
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
  if (stat(outPath, &outInfo) == 0 && sameFile(outInfo, inInfo)) {
    failOpen("plik wyjsciowy jest plikiem wejsciowym: %s\n", outPath);
  }
  const int descriptor = openOutput(outPath, inInfo.st_mode & 0777);
  if (descriptor < 0) failOpen("blad przy ladowaniu pliku %s\n", outPath);
  out = fdopen(descriptor, "wb");
  if (out == nullptr) {
    removeOutput();
    failOpen("blad przy ladowaniu pliku %s\n", outPath);
  }
}

namespace {

using CodingRun = CodingStatus (*)(std::FILE*, std::FILE*, std::FILE*, CodingStats&);

int runOnFiles(const char* inPath, const char* outPath, CodingRun coding, bool printStats) {
  openStandardDescriptors();
  installSignalHandlers();
  std::FILE* in = nullptr;
  std::FILE* out = nullptr;
  openFiles(inPath, outPath, in, out);
  std::FILE* console = consoleFor(out);
  CodingStats stats{};
  const CodingStatus status = coding(in, out, console, stats);
  return finishRun(inPath, outPath, in, out, console, status, stats, printStats);
}

}  // namespace

int compressFile(const char* inPath, const char* outPath) {
  return runOnFiles(inPath, outPath, compressStream, true);
}

int decompressFile(const char* inPath, const char* outPath) {
  return runOnFiles(inPath, outPath, decompressStream, false);
}

}  // namespace lzmw
