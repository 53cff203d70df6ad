// What the tests do the POSIX way: scratch streams, what the platform lacks, signals, and
// running the executable with descriptors and limits of its own.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "test_support.h"

namespace lzmw::test {

// Aborts instead of returning nullptr, so callers use the stream unchecked.
std::FILE* scratchStream() {
  std::FILE* stream = std::tmpfile();
  if (stream == nullptr) std::abort();
  return stream;
}

const char* lacking(Need need) {
  // The one need tested at run time; for the others the answer here is nullptr, so their tests
  // run.
  if (need == Need::kProcFiles && !std::filesystem::exists("/proc/self/mem")) {
    return "no /proc/self/mem here";
  }
  return nullptr;
}

std::optional<std::uint64_t> boundedAddressSpace(std::uint64_t bytes) {
#if defined(LZMW_SANITIZED) || defined(LZMW_EMULATOR)
  // The sanitizers reserve more address space than that, and an emulator holds the
  // executable's memory within its own.
  (void)bytes;
  return std::nullopt;
#else
  return bytes;
#endif
}

namespace {

// The type a signal handler may write and ordinary code may read.
volatile std::sig_atomic_t arrived = 0;
void noteArrival(int) { arrived = 1; }

// qemu-user lets each realtime signal of the target stand for one of the host's, from the
// first on, and the host's C library keeps two of those for itself: the target's last two
// are dropped on the way, whoever sends them.
bool arrivesHere(int signalNumber) {
  struct sigaction probe {};
  struct sigaction before {};
  probe.sa_handler = noteArrival;
  sigemptyset(&probe.sa_mask);
  // Failure means the system does not let this number be handled, so it counts as not arriving.
  if (sigaction(signalNumber, &probe, &before) != 0) return false;
  arrived = 0;
  // raise returns only after the handler has run, so the flag can be read straight away without
  // waiting.
  raise(signalNumber);
  const bool came = arrived != 0;
  // The earlier handling is put back, so that probing leaves no trace in the test program.
  sigaction(signalNumber, &before, nullptr);
  return came;
}

}  // namespace

// Every signal that ends a process by default and comes from outside it, the ones a fault
// raises included, when another process sends them; of the realtime signals, those that
// arrive here at all.
const std::vector<int>& endingSignals() {
  // Built on the first call only, so the probing and its messages happen once; later calls return
  // the same vector.
  static const std::vector<int> signals = [] {
    std::vector<int> made = {SIGINT,  SIGTERM, SIGHUP,  SIGPIPE,   SIGQUIT, SIGUSR1,
                             SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSEGV,
                             SIGBUS,  SIGILL,  SIGFPE,  SIGABRT,   SIGTRAP, SIGSYS};
#ifdef SIGPOLL
    made.push_back(SIGPOLL);
#endif
#if defined(SIGPWR) && defined(__linux__)
    made.push_back(SIGPWR);
#endif
#ifdef SIGSTKFLT
    made.push_back(SIGSTKFLT);
#endif
#ifdef SIGRTMIN
    // SIGRTMIN and SIGRTMAX may be values the C library works out at run time, so these signals
    // are gathered by a loop and not listed above.
    for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) {
      if (arrivesHere(signalNumber)) {
        made.push_back(signalNumber);
      } else {
        std::printf("%s never arrives here: not sent\n", strsignal(signalNumber));
      }
    }
#endif
    return made;
  }();
  return signals;
}

const std::vector<int>& backgroundSignals() {
  static const std::vector<int> signals = {SIGHUP, SIGINT, SIGQUIT};
  return signals;
}

std::string signalName(int signalNumber) { return strsignal(signalNumber); }

// The module faults in machine code of x86 for an illegal instruction, a trap and a division.
const std::vector<Fault>& faults() {
  static const std::vector<Fault> made = [] {
    std::vector<Fault> kinds = {{"segv", SIGSEGV, "AddressSanitizer: SEGV on unknown address"},
                                {"bus", SIGBUS, "AddressSanitizer: BUS on unknown address"},
                                {"abort", SIGABRT, nullptr}};
#if defined(__x86_64__) || defined(__i386__)
    kinds.push_back({"ill", SIGILL, nullptr});
    kinds.push_back({"trap", SIGTRAP, nullptr});
    kinds.push_back({"fpe", SIGFPE, "AddressSanitizer: FPE on unknown address"});
#endif
    return kinds;
  }();
  return made;
}

bool makeFifo(const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; }

// Running the executable, in builds that make it.
#if defined(LZMW_BINARY)

namespace {

// Under qemu-user the executable runs through qemu, as the tests themselves do: a cross
// build's kernel runs no program of the target alone.
#if defined(LZMW_EMULATOR)
const std::vector<std::string> kEmulator = {LZMW_EMULATOR};
#else
// Empty here, so the command starts with the executable itself; startLzmw also tells by this how
// to pass the environment.
const std::vector<std::string> kEmulator;
#endif

// An unnamed file that catches one of the executable's streams.
int scratchDescriptor() {
  std::FILE* stream = scratchStream();
  // The duplicate keeps the file alive when fclose gives up the stream's own descriptor. The file
  // has no name left, so it vanishes when the last descriptor on it closes.
  const int descriptor = dup(fileno(stream));
  std::fclose(stream);
  if (descriptor < 0) std::abort();
  return descriptor;
}

std::string slurp(int fd) {
  std::string text;
  // The child wrote through a descriptor that shares this one's file offset, so the offset stands
  // at the end of its output.
  lseek(fd, 0, SEEK_SET);
  char block[4096];
  for (ssize_t n; (n = read(fd, block, sizeof block)) > 0;) text.append(block, block + n);
  return text;
}

}  // namespace

StartedRun startLzmw(const std::vector<std::string>& args, const Surroundings& surroundings) {
  // Both files are made even when the output goes elsewhere, so finishLzmw can close them in any
  // case.
  StartedRun run{-1, -1, scratchDescriptor(), scratchDescriptor()};
  const int outFile = static_cast<int>(run.outFile);
  const int errFile = static_cast<int>(run.errFile);
  int pipeEnds[2] = {-1, -1};
  if (surroundings.outputThroughPipe && pipe(pipeEnds) != 0) std::abort();
  std::vector<std::string> command = kEmulator;
  std::vector<std::string> settings;
  for (const std::string& setting : surroundings.environment) {
    if (kEmulator.empty()) {
      settings.push_back(setting);
    } else {
      // For the executable alone: qemu's own loader would take LD_PRELOAD as well.
      command.insert(command.end(), {"-E", setting});
    }
  }
  bool preloads = false;
  for (const std::string& setting : surroundings.environment) {
    // rfind from position 0 tests only the start of the setting. The dynamic loader is what
    // honours LD_PRELOAD, hence the separate dynamic executable below.
    preloads = preloads || setting.rfind("LD_PRELOAD=", 0) == 0;
  }
  command.push_back(preloads ? LZMW_DYNAMIC_BINARY : LZMW_BINARY);
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of `command`, which must not change from here on. execv
  // needs the null pointer at the end.
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, STDIN_FILENO);
    // The first of these that is set wins: pipe, null device, given descriptor, file. The copy
    // dup2 makes lacks the close-on-exec flag, so a descriptor from openRedirected survives execv
    // as standard output.
    dup2(surroundings.outputThroughPipe     ? pipeEnds[1]
         : surroundings.outputDiscarded     ? devNull
         : surroundings.standardOutput >= 0 ? surroundings.standardOutput
                                            : outFile,
         STDOUT_FILENO);
    // Must follow the line above: with errorIntoOutput it copies whatever standard output has just
    // become.
    dup2(surroundings.errorIntoOutput ? STDOUT_FILENO : errFile, STDERR_FILENO);
    // None of the test's own descriptors but the standard ones.
    for (int descriptor : {devNull, pipeEnds[0], pipeEnds[1], outFile, errFile}) {
      // The test also passes over pipe ends of -1 when there is no pipe. A read end left open in
      // the child would keep it from noticing that its reader had gone.
      if (descriptor > STDERR_FILENO) close(descriptor);
    }
    // Only now, as the dup2 calls above would have opened these again.
    for (int descriptor : surroundings.closedDescriptors) close(descriptor);
    // _exit skips the exit handlers and stream buffers copied from the test program, which would
    // otherwise run or be written twice. A failed execv ends with the same status 127.
    if (surroundings.workingFolder >= 0 && fchdir(surroundings.workingFolder) != 0) _exit(127);
    const auto limit = [](int resource, std::uint64_t value) {
      // The soft and the hard limit are set alike, so an unprivileged executable cannot raise its
      // own.
      const rlimit bound{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
      setrlimit(resource, &bound);
    };
    // A run ended by SIGQUIT or SIGXCPU would otherwise leave a core file behind.
    limit(RLIMIT_CORE, 0);
    if (surroundings.addressSpaceLimit) limit(RLIMIT_AS, *surroundings.addressSpaceLimit);
    if (surroundings.fileSizeLimit) limit(RLIMIT_FSIZE, *surroundings.fileSizeLimit);
    if (surroundings.umask) umask(static_cast<mode_t>(*surroundings.umask));
    // An ignored signal stays ignored across execv, while a handler would be reset to the default.
    for (int signalNumber : surroundings.ignoredSignals) signal(signalNumber, SIG_IGN);
    // putenv keeps the pointer and not a copy, so `settings` must live until execv. A setting
    // replaces an inherited one of the same name.
    for (std::string& setting : settings) putenv(setting.data());
    execv(argv[0], argv.data());
    _exit(127);
  }
  run.process = pid;
  if (surroundings.outputThroughPipe) {
    // While the parent held a write end, reading the pipe would never come to an end, even after
    // the child had exited.
    close(pipeEnds[1]);
    run.outPipe = pipeEnds[0];
  }
  return run;
}

RunOutcome finishLzmw(StartedRun& run) {
  std::string piped;
  const int outPipe = static_cast<int>(run.outPipe);
  // The pipe is drained before waiting: a child that prints more than the pipe holds would block
  // in its write and never exit. The run is over after this call, its process reaped and its
  // descriptors closed.
  if (outPipe >= 0) {
    char block[4096];
    for (ssize_t n; (n = read(outPipe, block, sizeof block)) > 0;) piped.append(block, n);
    close(outPipe);
  }
  int status = 0;
  waitpid(static_cast<pid_t>(run.process), &status, 0);
  const int outFile = static_cast<int>(run.outFile);
  const int errFile = static_cast<int>(run.errFile);
  // A run that exits with 3 gives {3, 0}; one ended by SIGTERM gives {-1, SIGTERM}.
  RunOutcome outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                     WIFSIGNALED(status) ? WTERMSIG(status) : 0,
                     outPipe >= 0 ? piped : slurp(outFile), slurp(errFile)};
  close(outFile);
  close(errFile);
  return outcome;
}

RunOutcome runLzmw(const std::vector<std::string>& args, const Surroundings& surroundings) {
  StartedRun run = startLzmw(args, surroundings);
  return finishLzmw(run);
}

void sendSignal(const StartedRun& run, int signalNumber) {
  // To be called before finishLzmw: once the process is reaped, its id may belong to another.
  kill(static_cast<pid_t>(run.process), signalNumber);
}

std::string readAtLeast(const StartedRun& run, std::size_t wanted) {
  std::string text;
  // One deadline for the whole call: the time left is worked out again before each poll, so a slow
  // trickle of output cannot extend it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  const int pipe = static_cast<int>(run.outPipe);
  char block[4096];
  while (text.size() < wanted) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    pollfd ready{pipe, POLLIN, 0};
    if (left <= 0 || poll(&ready, 1, static_cast<int>(left)) <= 0) break;
    // Takes what is there, up to a block, so the text may be longer than `wanted`. What is read
    // here is gone from the pipe, and finishLzmw returns only the rest. A closed pipe also wakes
    // poll, and the read then gives 0.
    const ssize_t n = read(pipe, block, sizeof block);
    if (n <= 0) break;
    text.append(block, static_cast<std::size_t>(n));
  }
  return text;
}

#endif

int openRedirected(const std::string& path, Redirect how) {
  const int flags = how == Redirect::kTruncate    ? O_WRONLY | O_CREAT | O_TRUNC
                    : how == Redirect::kAppend    ? O_WRONLY | O_CREAT | O_APPEND
                    : how == Redirect::kReadWrite ? O_RDWR | O_CREAT
                                                  : O_RDONLY;
  // The mode counts only when the file is created, and the umask is taken from it, as in a shell.
  return open(path.c_str(), flags | O_CLOEXEC, 0666);
}

bool writeAll(int descriptor, std::string_view text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = write(descriptor, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    // write may take fewer bytes than it was offered; the next turn goes on from there.
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void closeDescriptor(int descriptor) { close(descriptor); }

int openFolder(const std::filesystem::path& path) {
  return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int makeFolderChain(int base, const std::string& name, int depth) {
  // A copy of `base`, as the loop closes the folder it leaves and the caller's descriptor must
  // stay open. With a depth of 0 the copy itself is returned. The caller closes the result.
  int folder = fcntl(base, F_DUPFD_CLOEXEC, 0);
  for (int level = 0; level < depth; ++level) {
    if (mkdirat(folder, name.c_str(), 0700) != 0) std::abort();
    // Opened relative to its parent, so the system sees just one name at a time and the length of
    // the full path does not matter.
    const int next = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(folder);
    if (next < 0) std::abort();
    folder = next;
  }
  return folder;
}

bool makeSymbolicLinkAt(const std::string& target, int folder, const std::string& name) {
  return symlinkat(target.c_str(), folder, name.c_str()) == 0;
}

bool holdsEntry(int folder, const std::string& name) {
  struct stat entry {};
  // Looks at the link itself, so a symbolic link to nothing still counts as an entry.
  return fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
}

Bytes readFileAt(int folder, const std::string& name) {
  Bytes data;
  const int descriptor = openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC);
  // A file that cannot be opened gives the same empty result as an empty file.
  if (descriptor < 0) return data;
  unsigned char block[4096];
  for (ssize_t n; (n = read(descriptor, block, sizeof block)) > 0;) {
    data.insert(data.end(), block, block + n);
  }
  close(descriptor);
  return data;
}

bool moveEntry(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
  return renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0;
}

void removeTree(int base, const std::string& name) {
  struct stat entry {};
  if (fstatat(base, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return;
  // Anything but a folder is unlinked, a symbolic link included, so what it points to stays.
  if (!S_ISDIR(entry.st_mode)) {
    unlinkat(base, name.c_str(), 0);
    return;
  }
  const int folder = openat(base, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return;
  // On success the listing owns `folder` and closedir closes it; only on failure is it closed by
  // hand.
  DIR* listing = fdopendir(folder);
  if (listing == nullptr) {
    close(folder);
    return;
  }
  // Names are gathered before anything is removed, as POSIX leaves open what readdir shows of
  // entries that change during a listing.
  std::vector<std::string> names;
  while (const dirent* held = readdir(listing)) {
    if (std::strcmp(held->d_name, ".") != 0 && std::strcmp(held->d_name, "..") != 0) {
      names.emplace_back(held->d_name);
    }
  }
  for (const std::string& inner : names) removeTree(dirfd(listing), inner);
  closedir(listing);
  // Removes only an empty folder, so it comes after the recursion.
  unlinkat(base, name.c_str(), AT_REMOVEDIR);
}

void removeScratchFolder(const std::filesystem::path& folder) {
  // AT_FDCWD makes a relative path start from the current folder; an absolute one ignores it.
  removeTree(AT_FDCWD, folder.string());
}

std::optional<FileOwnership> ownershipOf(const std::string& path) {
  struct stat info {};
  // Follows symbolic links, so the owner and inode are those of the file a link leads to.
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileOwnership{static_cast<std::uint64_t>(info.st_ino),
                       static_cast<std::uint64_t>(info.st_uid),
                       static_cast<std::uint64_t>(info.st_gid)};
}

}  // namespace lzmw::test
