#include "cli/file_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "codec/coding.h"

namespace lzmw {

namespace {

// Signals that end the process by default and come from outside the run: a user, a
// terminal, a reader that went away, a timer, a limit or the system. SIGPOLL is named only
// where it ends the process (on Linux it is SIGIO; the BSDs' SIGIO is ignored by default),
// and SIGPWR ends it on Linux only. The realtime signals are added to these.
constexpr int kEndingSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGPIPE,   SIGALRM, SIGTERM,
    SIGUSR1,   SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#if defined(SIGPWR) && defined(__linux__)
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// Signals a fault of the run raises: those are left to what they would have met (the
// default's core dump, or a sanitizer's report). Another process may send them as well
// (kill -SEGV), and then they end the run as the others do.
constexpr int kFaultSignals[] = {
    SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT,
#ifdef SIGTRAP
    SIGTRAP,
#endif
#ifdef SIGSYS
    SIGSYS,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
};

// A fault at an access or an instruction happens again when the handler returns.
bool repeatsOnReturn(int signalNumber) {
  return signalNumber == SIGSEGV || signalNumber == SIGBUS || signalNumber == SIGILL ||
         signalNumber == SIGFPE;
}

template <typename Visit>
void forEachHandledSignal(Visit visit) {
  for (int signalNumber : kEndingSignals) visit(signalNumber);
  for (int signalNumber : kFaultSignals) visit(signalNumber);
#ifdef SIGRTMIN
  for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) visit(signalNumber);
#endif
}

sigset_t handledSignals;
struct sigaction faultActions[std::size(kFaultSignals)];

int faultIndex(int signalNumber) {
  for (std::size_t i = 0; i < std::size(kFaultSignals); ++i) {
    if (kFaultSignals[i] == signalNumber) return static_cast<int>(i);
  }
  return -1;
}

// By kill(), sigqueue() or a thread's kill, as against a fault.
bool sentByAProcess(const siginfo_t& info) {
  bool sent = info.si_code == SI_USER || info.si_code == SI_QUEUE;
#ifdef SI_TKILL
  sent = sent || info.si_code == SI_TKILL;
#endif
#ifdef SI_LWP
  sent = sent || info.si_code == SI_LWP;
#endif
  return sent;
}

// The output this run created or truncated, by the folder that holds it and its name there,
// while removing it on a failure is right: only a regular file, and only until the run has
// finished. A folder's descriptor reaches the file however long its path is. The signal
// handler reads this, so it is written with the handled signals blocked.
struct RemovableOutput {
  int folder;
  char name[PATH_MAX];
  dev_t device;
  ino_t inode;
};
RemovableOutput removable{};
volatile std::sig_atomic_t outputRemovable = 0;

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Async-signal-safe. The name may have been pointed at another file since the open; that
// file is none of this run's business.
void removeIfStillOurs() {
  struct stat now {};
  if (fstatat(removable.folder, removable.name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(now.st_mode) && now.st_dev == removable.device && now.st_ino == removable.inode) {
    unlinkat(removable.folder, removable.name, 0);
  }
}

void onHandledSignal(int signalNumber, siginfo_t* info, void*) {
  const int fault = faultIndex(signalNumber);
  const bool sent = sentByAProcess(*info);
  if (fault >= 0 && (!sent || info->si_pid == getpid())) {
    // The run's own fault, or its own abort(): no work here, and the action from before
    // takes it. A faulting access meets that action when it runs again on return, with its
    // own details; anything else is raised again.
    sigaction(signalNumber, &faultActions[fault], nullptr);
    if (sent || !repeatsOnReturn(signalNumber)) raise(signalNumber);
    return;
  }
  if (outputRemovable != 0) removeIfStillOurs();
  // Blocked until the handler returns, then it ends the process as it would have.
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

void removeOutput() {
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &handledSignals, &previous);
  if (outputRemovable != 0) removeIfStillOurs();
  outputRemovable = 0;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// A name as `ls -b` shows it, but for spaces: control characters as C escapes or three
// octal digits, a backslash doubled, so that a message stays one line, no name can drive
// the terminal and a shown name stands for one name only. Other bytes stay as they are,
// UTF-8 included, but for the C1 controls that UTF-8 can spell too.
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
    if (const char* escape = std::strchr(kEscaped, *at); escape != nullptr) {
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
  std::fwrite(text.data(), 1, text.size(), stderr);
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

// A closed standard descriptor would be handed to the next file opened, and the console
// reports would then be written into that file.
void openStandardDescriptors() {
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    if (open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY) != descriptor) {
      failOpen(kCannotOpen, "/dev/null");
    }
  }
}

// Before any file is opened, so that no signal finds an output truncated and unguarded.
// What the caller chose to ignore stays ignored. A handler already there (a sanitizer's) is
// what the run's own faults go on to meet. A file-size limit must show as a failed write, not
// as a silent death.
void installSignalHandlers() {
  sigemptyset(&handledSignals);
  forEachHandledSignal([](int signalNumber) { sigaddset(&handledSignals, signalNumber); });
  struct sigaction handling {};
  handling.sa_sigaction = onHandledSignal;
  handling.sa_flags = SA_SIGINFO | SA_ONSTACK;
  handling.sa_mask = handledSignals;
  forEachHandledSignal([&handling](int signalNumber) {
    struct sigaction before {};
    if (sigaction(signalNumber, nullptr, &before) != 0 ||
        ((before.sa_flags & SA_SIGINFO) == 0 && before.sa_handler == SIG_IGN)) {
      return;
    }
    if (const int fault = faultIndex(signalNumber); fault >= 0) faultActions[fault] = before;
    sigaction(signalNumber, &handling, nullptr);
  });
  signal(SIGXFSZ, SIG_IGN);
}

#if defined(O_PATH)
constexpr int kFolderAccess = O_PATH;
#elif defined(O_SEARCH)
constexpr int kFolderAccess = O_SEARCH;
#else
constexpr int kFolderAccess = O_RDONLY;
#endif

// Splits `path` (changed here) at its last slash: opens the folder it names, relative to
// `base`, and points `name` at the last part.
int openFolderOf(int base, char* path, const char*& name) {
  char* slash = std::strrchr(path, '/');
  const int folderFlags = kFolderAccess | O_DIRECTORY | O_CLOEXEC;
  if (slash == nullptr) {
    name = path;
    return openat(base, ".", folderFlags);
  }
  name = slash + 1;
  if (slash == path) return openat(base, "/", folderFlags);
  *slash = '\0';
  return openat(base, path, folderFlags);
}

// Linux's limit; a longer chain does not open either.
constexpr int kMaxLinksFollowed = 40;

// The entry that holds the opened file: the output's own name, or for a symbolic link the
// entry it leads to, link after link, each found from the folder that holds it so that no
// path is built. Takes `folder`, holding `removable.name`; returns the folder of the entry
// found, its name left in `removable.name`, or -1.
int findOpenedEntry(int folder, const struct stat& opened) {
  for (int links = 0; links <= kMaxLinksFollowed && folder >= 0; ++links) {
    struct stat entry {};
    if (fstatat(folder, removable.name, &entry, AT_SYMLINK_NOFOLLOW) != 0) break;
    if (sameFile(entry, opened)) return folder;
    char target[PATH_MAX];
    const ssize_t length =
        S_ISLNK(entry.st_mode) ? readlinkat(folder, removable.name, target, sizeof target) : -1;
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) break;
    target[length] = '\0';
    const char* name = nullptr;
    const int next = openFolderOf(folder, target, name);
    close(folder);
    folder = next;
    std::memmove(removable.name, name, std::strlen(name) + 1);
  }
  if (folder >= 0) close(folder);
  return -1;
}

// Called with the handled signals blocked. Through a symbolic link it is the target that was
// truncated, so the entry kept is the target's.
void guardOutput(int descriptor, int folder) {
  struct stat opened {};
  if (fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    close(folder);
    return;
  }
  removable.folder = findOpenedEntry(folder, opened);
  if (removable.folder < 0) return;
  removable.device = opened.st_dev;
  removable.inode = opened.st_ino;
  outputRemovable = 1;
}

// "wb" through the folder of the output, except that a new file gets no permission the input
// lacks. The handled signals are held from the truncation until the file is guarded.
int openOutput(const char* outPath, mode_t mode) {
  char path[PATH_MAX];
  if (std::strlen(outPath) >= sizeof path) return -1;
  std::memcpy(path, outPath, std::strlen(outPath) + 1);
  const char* name = nullptr;
  const int folder = openFolderOf(AT_FDCWD, path, name);
  if (folder < 0) return -1;
  std::memcpy(removable.name, name, std::strlen(name) + 1);
  constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &handledSignals, &previous);
  int descriptor = openat(folder, removable.name, kFlags | O_NONBLOCK, mode);
  if (descriptor < 0 && errno == ENXIO) {
    // A pipe with no reader yet: waited for with the signals open, as nothing has changed.
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    descriptor = openat(folder, removable.name, kFlags, mode);
    sigprocmask(SIG_BLOCK, &handledSignals, nullptr);
  }
  if (descriptor >= 0) {
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    guardOutput(descriptor, folder);
  } else {
    close(folder);
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return descriptor;
}

// Output into the file standard output is open on: written through that descriptor as the
// shell set it up, so an append stays an append and nothing already in the file is lost.
// The run neither created nor truncated it, so it is never removed. A standard output open
// only for reading fails as the stream is made.
int shareStandardOutput() { return fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0); }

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
  in = std::fopen(inPath, "rb");
  if (in == nullptr) failOpen(kCannotOpen, inPath);
  struct stat inInfo {};
  if (fstat(fileno(in), &inInfo) != 0 || S_ISDIR(inInfo.st_mode)) {
    failOpen(kCannotRead, inPath);
  }
  // Opening the output truncates it, so a second name for the input must be caught first, and
  // a name of the file standard output is open on is not opened at all.
  struct stat outInfo {};
  struct stat console {};
  const bool outputExists = stat(outPath, &outInfo) == 0;
  if (outputExists && sameFile(outInfo, inInfo)) failOpen(kOutputIsInput, outPath);
  const bool isStandardOutput =
      outputExists && fstat(STDOUT_FILENO, &console) == 0 && sameFile(outInfo, console);
  const int descriptor =
      isStandardOutput ? shareStandardOutput() : openOutput(outPath, inInfo.st_mode & 0777);
  if (descriptor < 0) failOpen(kCannotOpen, outPath);
  out = fdopen(descriptor, "wb");
  if (out == nullptr) {
    removeOutput();
    failOpen(kCannotOpen, outPath);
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
