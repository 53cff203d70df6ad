// What the tests do the POSIX way: scratch streams, what the platform lacks, signals, and
// running the executable with descriptors and limits of its own.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "test_support.h"

namespace lzmw::test {

std::FILE* scratchStream() {
  std::FILE* stream = std::tmpfile();
  if (stream == nullptr) std::abort();
  return stream;
}

const char* lacking(Need need) {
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

// Every signal that ends a process by default and comes from outside it, the ones a fault
// raises included, when another process sends them.
const std::vector<int>& endingSignals() {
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
    for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) {
      made.push_back(signalNumber);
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

bool makeFifo(const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; }

// Running the executable, in builds that make it.
#if defined(LZMW_BINARY)

namespace {

// Under qemu-user the executable runs through qemu, as the tests themselves do: a cross
// build's kernel runs no program of the target alone.
#if defined(LZMW_EMULATOR)
const std::vector<std::string> kEmulator = {LZMW_EMULATOR};
#else
const std::vector<std::string> kEmulator;
#endif

// An unnamed file that catches one of the executable's streams.
int scratchDescriptor() {
  std::FILE* stream = scratchStream();
  const int descriptor = dup(fileno(stream));
  std::fclose(stream);
  if (descriptor < 0) std::abort();
  return descriptor;
}

std::string slurp(int fd) {
  std::string text;
  lseek(fd, 0, SEEK_SET);
  char block[4096];
  for (ssize_t n; (n = read(fd, block, sizeof block)) > 0;) text.append(block, block + n);
  return text;
}

}  // namespace

StartedRun startLzmw(const std::vector<std::string>& args, const Surroundings& surroundings) {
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
    preloads = preloads || setting.rfind("LD_PRELOAD=", 0) == 0;
  }
  command.push_back(preloads ? LZMW_DYNAMIC_BINARY : LZMW_BINARY);
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, STDIN_FILENO);
    dup2(surroundings.outputThroughPipe     ? pipeEnds[1]
         : surroundings.outputDiscarded     ? devNull
         : surroundings.standardOutput >= 0 ? surroundings.standardOutput
                                            : outFile,
         STDOUT_FILENO);
    dup2(surroundings.errorIntoOutput ? STDOUT_FILENO : errFile, STDERR_FILENO);
    // None of the test's own descriptors but the standard ones.
    for (int descriptor : {devNull, pipeEnds[0], pipeEnds[1], outFile, errFile}) {
      if (descriptor > STDERR_FILENO) close(descriptor);
    }
    for (int descriptor : surroundings.closedDescriptors) close(descriptor);
    if (surroundings.workingFolder >= 0 && fchdir(surroundings.workingFolder) != 0) _exit(127);
    const auto limit = [](int resource, std::uint64_t value) {
      const rlimit bound{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
      setrlimit(resource, &bound);
    };
    // A run ended by SIGQUIT or SIGXCPU would otherwise leave a core file behind.
    limit(RLIMIT_CORE, 0);
    if (surroundings.addressSpaceLimit) limit(RLIMIT_AS, *surroundings.addressSpaceLimit);
    if (surroundings.fileSizeLimit) limit(RLIMIT_FSIZE, *surroundings.fileSizeLimit);
    if (surroundings.umask) umask(static_cast<mode_t>(*surroundings.umask));
    for (int signalNumber : surroundings.ignoredSignals) signal(signalNumber, SIG_IGN);
    for (std::string& setting : settings) putenv(setting.data());
    execv(argv[0], argv.data());
    _exit(127);
  }
  run.process = pid;
  if (surroundings.outputThroughPipe) {
    close(pipeEnds[1]);
    run.outPipe = pipeEnds[0];
  }
  return run;
}

RunOutcome finishLzmw(StartedRun& run) {
  std::string piped;
  const int outPipe = static_cast<int>(run.outPipe);
  if (outPipe >= 0) {
    char block[4096];
    for (ssize_t n; (n = read(outPipe, block, sizeof block)) > 0;) piped.append(block, n);
    close(outPipe);
  }
  int status = 0;
  waitpid(static_cast<pid_t>(run.process), &status, 0);
  const int outFile = static_cast<int>(run.outFile);
  const int errFile = static_cast<int>(run.errFile);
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
  kill(static_cast<pid_t>(run.process), signalNumber);
}

#endif

int makeFolderChain(int base, const std::string& name, int depth) {
  int folder = fcntl(base, F_DUPFD_CLOEXEC, 0);
  for (int level = 0; level < depth; ++level) {
    if (mkdirat(folder, name.c_str(), 0700) != 0) std::abort();
    const int next = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(folder);
    if (next < 0) std::abort();
    folder = next;
  }
  return folder;
}

void removeTree(int base, const std::string& name) {
  struct stat entry {};
  if (fstatat(base, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(entry.st_mode)) {
    unlinkat(base, name.c_str(), 0);
    return;
  }
  const int folder = openat(base, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return;
  DIR* listing = fdopendir(folder);
  if (listing == nullptr) {
    close(folder);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* held = readdir(listing)) {
    if (std::strcmp(held->d_name, ".") != 0 && std::strcmp(held->d_name, "..") != 0) {
      names.emplace_back(held->d_name);
    }
  }
  for (const std::string& inner : names) removeTree(dirfd(listing), inner);
  closedir(listing);
  unlinkat(base, name.c_str(), AT_REMOVEDIR);
}

}  // namespace lzmw::test
