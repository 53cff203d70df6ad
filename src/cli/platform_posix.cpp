// The platform's answers on POSIX systems: Linux, macOS and the BSDs. Only calls of POSIX and
// its X/Open part; what one system alone has is named where it exists.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "cli/platform.h"

// POSIX lets a system leave it undefined when it has no fixed limit.
#ifndef PATH_MAX
#define PATH_MAX 4096
#endif

namespace lzmw::platform {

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
int openOutputDescriptor(const char* outPath, mode_t mode) {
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

bool isNullDevice(const struct stat& file) {
  struct stat null {};
  return S_ISCHR(file.st_mode) && stat(kNullDevice, &null) == 0 && S_ISCHR(null.st_mode) &&
         null.st_rdev == file.st_rdev;
}

}  // namespace

std::vector<std::string> commandArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

const char kNullDevice[] = "/dev/null";

bool makeStandardStreamsSafe() {
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    if (open(kNullDevice, descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY) != descriptor) {
      return false;
    }
  }
  return true;
}

// What the caller chose to ignore stays ignored. A handler already there (a sanitizer's) is
// what the run's own faults go on to meet. A file-size limit must show as a failed write, not
// as a silent death.
void catchEndingSignals() {
  sigemptyset(&handledSignals);
  forEachHandledSignal([](int signalNumber) { sigaddset(&handledSignals, signalNumber); });
  struct sigaction handling {};
  handling.sa_sigaction = onHandledSignal;
  handling.sa_flags = SA_SIGINFO | SA_ONSTACK;
  handling.sa_mask = handledSignals;
  // One call a signal sets the handler and reads what was there. Meanwhile the signals are
  // held, so that one ignored is ignored again before it can meet the handler (setting
  // SIG_IGN drops it if it came).
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &handledSignals, &previous);
  forEachHandledSignal([&handling](int signalNumber) {
    struct sigaction before {};
    if (sigaction(signalNumber, &handling, &before) != 0) return;
    if ((before.sa_flags & SA_SIGINFO) == 0 && before.sa_handler == SIG_IGN) {
      sigaction(signalNumber, &before, nullptr);
      return;
    }
    if (const int fault = faultIndex(signalNumber); fault >= 0) faultActions[fault] = before;
  });
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  signal(SIGXFSZ, SIG_IGN);
}

// Linux (5.14 on) fills the pages in one call, at about two thirds of a fault's cost each. The
// range is narrowed to whole pages, as madvise takes them.
void readyPages(void* start, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  const long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) return;
  const auto mask = static_cast<std::uintptr_t>(page) - 1;
  const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(start) + mask) & ~mask;
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(start) + bytes) & ~mask;
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
  static_cast<void>(start);
  static_cast<void>(bytes);
#endif
}

// Linux's transparent huge pages, where the system allows them for a range that asks.
void preferLargePages(void* start, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  madvise(start, bytes, MADV_HUGEPAGE);
#else
  static_cast<void>(start);
  static_cast<void>(bytes);
#endif
}

std::FILE* openInput(const char* path) { return std::fopen(path, "rb"); }

bool isReadableKind(std::FILE* in) {
  struct stat info {};
  return fstat(fileno(in), &info) == 0 && !S_ISDIR(info.st_mode);
}

std::int64_t regularFileSize(std::FILE* in) {
  struct stat info {};
  if (fstat(fileno(in), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return static_cast<std::int64_t>(info.st_size);
}

OutputName examineOutputName(const char* outPath, std::FILE* in) {
  struct stat output {};
  struct stat input {};
  struct stat console {};
  if (stat(outPath, &output) != 0) return {false, false};
  return {fstat(fileno(in), &input) == 0 && sameFile(output, input),
          fstat(STDOUT_FILENO, &console) == 0 && sameFile(output, console)};
}

std::FILE* openOutput(const char* outPath, std::FILE* in) {
  struct stat input {};
  if (fstat(fileno(in), &input) != 0) return nullptr;
  const int descriptor = openOutputDescriptor(outPath, input.st_mode & 0777);
  return descriptor < 0 ? nullptr : fdopen(descriptor, "wb");
}

// Through a descriptor of its own on what the shell set up, so an append stays an append and
// nothing already in the file is lost. A standard output open only for reading fails as the
// stream is made.
std::FILE* shareStandardOutput() {
  const int descriptor = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  return descriptor < 0 ? nullptr : fdopen(descriptor, "wb");
}

void removeOutput() {
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &handledSignals, &previous);
  if (outputRemovable != 0) removeIfStillOurs();
  outputRemovable = 0;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void keepOutput() { outputRemovable = 0; }

bool sameFile(std::FILE* a, std::FILE* b) {
  struct stat first {};
  struct stat second {};
  return fstat(fileno(a), &first) == 0 && !isNullDevice(first) && fstat(fileno(b), &second) == 0 &&
         sameFile(first, second);
}

const bool kBackslashSeparatesFolders = false;

void writeToStandardError(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace lzmw::platform
