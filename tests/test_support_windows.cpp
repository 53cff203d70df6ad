// What the tests do the Windows way: scratch streams, what the platform lacks, and running
// the executable with its standard handles redirected to files.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>

#include "test_support.h"

namespace lzmw::test {

namespace {

// Prints the name of the missing feature and aborts. Since it never returns, the stubs below that
// promise a value can consist of this call alone.
[[noreturn]] void unsupported(const char* what) {
  std::fprintf(stderr, "a test asked Windows for %s, which it has not\n", what);
  std::abort();
}

// A new empty file of its own name in the temporary folder.
std::wstring scratchName() {
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  // A unique number of 0 makes Windows pick an unused name and create the file at once, so two
  // calls cannot get the same name while the first file exists. Callers reopen that file and have
  // to see to its removal.
  if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"lzm", 0, name) == 0) {
    std::abort();
  }
  return name;
}

}  // namespace

std::FILE* scratchStream() {
  // D: removed when closed, as the C library's tmpfile is elsewhere; its own, in the root of
  // the current drive, needs rights a user may not have.
  std::FILE* stream = _wfopen(scratchName().c_str(), L"w+bD");
  if (stream == nullptr) std::abort();
  return stream;
}

// Gives the reason a test must be skipped, or nullptr when the need is met here. Symbolic links
// are the one need that is tried out; the others have fixed answers.
const char* lacking(Need need) {
  switch (need) {
    case Need::kPosixSignals:
      return "Windows has no POSIX signals";
    case Need::kDescriptors:
      return "Windows has handles, not POSIX descriptors, and no FIFOs";
    case Need::kDevices:
      return "Windows has no /dev";
    case Need::kProcFiles:
      return "Windows has no /proc";
    case Need::kPermissionBits:
      return "Windows files have no POSIX modes, owners or inode numbers";
    case Need::kFileSizeLimit:
      return "Windows has no limit of the size of a file a process writes";
    case Need::kPreloading:
      return "Windows has no LD_PRELOAD";
    case Need::kAnyByteInNames:
      return "Windows file names hold no control characters, and a backslash separates "
             "folders there";
    case Need::kSymbolicLinks: {
      // They need a privilege, or the developer mode; mingw's C++ library makes none.
      static const bool made = [] {
        const std::filesystem::path target = scratchName();
        const std::filesystem::path link = target.wstring() + L".link";
        std::error_code error;
        std::filesystem::create_symlink(target, link, error);
        // Saved before the clean-up, because both remove calls below overwrite `error`.
        const bool madeOne = !error;
        std::filesystem::remove(link, error);
        std::filesystem::remove(target, error);
        return madeOne;
      }();
      return made ? nullptr : "symbolic links cannot be made here";
    }
  }
  return nullptr;
}

std::optional<std::uint64_t> boundedAddressSpace(std::uint64_t) { return std::nullopt; }

const std::vector<int>& endingSignals() {
  static const std::vector<int> none;
  return none;
}

// Shares the one empty list, so loops over either kind of signal do nothing.
const std::vector<int>& backgroundSignals() { return endingSignals(); }

std::string signalName(int signalNumber) { return "signal " + std::to_string(signalNumber); }

const std::vector<Fault>& faults() {
  static const std::vector<Fault> none;
  return none;
}

bool makeFifo(const std::string&) { unsupported("a FIFO"); }
std::string readAtLeast(const StartedRun&, std::size_t) { unsupported("a run read as it goes"); }

int openRedirected(const std::string&, Redirect) { unsupported("POSIX descriptors"); }
bool writeAll(int, std::string_view) { unsupported("POSIX descriptors"); }
void closeDescriptor(int) { unsupported("POSIX descriptors"); }

int openFolder(const std::filesystem::path&) { unsupported("folders by descriptor"); }
int makeFolderChain(int, const std::string&, int) { unsupported("folders by descriptor"); }
bool makeSymbolicLinkAt(const std::string&, int, const std::string&) {
  unsupported("folders by descriptor");
}
bool holdsEntry(int, const std::string&) { unsupported("folders by descriptor"); }
Bytes readFileAt(int, const std::string&) { unsupported("folders by descriptor"); }
bool moveEntry(int, const std::string&, int, const std::string&) {
  unsupported("folders by descriptor");
}
void removeTree(int, const std::string&) { unsupported("folders by descriptor"); }

// No test makes a tree there deeper than a path reaches.
void removeScratchFolder(const std::filesystem::path& folder) {
  std::error_code error;
  // With an error code passed in, a file that cannot be removed does not throw; the failure is
  // dropped and the folder may stay behind.
  std::filesystem::remove_all(folder, error);
}

std::optional<FileOwnership> ownershipOf(const std::string&) {
  unsupported("POSIX owners and inode numbers");
}

// Running the executable, in builds that make it.
#if defined(LZMW_BINARY)

namespace {

// TRUE makes handles created with this inheritable, which the child's standard handles must be.
// The null descriptor means default security.
SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};

// The environment of this process with `settings` put in, sorted by name as Windows keeps it.
std::wstring environmentWith(const std::vector<std::string>& settings) {
  std::vector<std::wstring> entries;
  const auto nameOf = [](const std::wstring& entry) {
    // The search starts at index 1 because Windows keeps entries whose names begin with an equals
    // sign: "=C:=C:\work" gives "=C:", where a search from 0 would give an empty name.
    return entry.substr(0, entry.find(L'=', 1));
  };
  wchar_t* block = GetEnvironmentStringsW();
  // The block is a run of null-terminated strings closed by an empty one, so each step skips a
  // string and its terminator.
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    entries.emplace_back(entry);
  }
  FreeEnvironmentStringsW(block);
  for (const std::string& setting : settings) {
    const std::wstring entry = wide(setting);
    // Names are compared without regard to case, so a setting "PATH=x" replaces an existing
    // "Path=...". Of two settings with the same name, the later wins.
    std::erase_if(entries, [&](const std::wstring& e) {
      return _wcsicmp(nameOf(e).c_str(), nameOf(entry).c_str()) == 0;
    });
    entries.push_back(entry);
  }
  std::sort(entries.begin(), entries.end(), [&](const std::wstring& a, const std::wstring& b) {
    return _wcsicmp(nameOf(a).c_str(), nameOf(b).c_str()) < 0;
  });
  std::wstring joined;
  for (const std::wstring& entry : entries) joined += entry + L'\0';
  // The extra null is the empty string that ends the block; without it Windows would read on past
  // the last entry.
  return joined + L'\0';
}

HANDLE handleOf(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }
std::intptr_t valueOf(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

}  // namespace

// The executable reads its command line in UTF-16 and its names as their UTF-8, as the tests
// write them.
std::wstring wide(const std::string& text) {
  // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered here.
  if (text.empty()) return {};
  // The first call only measures. With an explicit length no terminator is counted, so the size is
  // exactly that of the text: a two-byte "é" gives 1 unit, a four-byte character gives 2.
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
  return result;
}

// Quoted so that the child's C library splits its command line back into `arg`: backslashes
// are doubled only before a quote.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  // Backslashes alone need no quotes, so C:\a goes in as it is. An empty argument does need them,
  // or it would vanish from the child's list.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  // Each round takes a run of backslashes and the character after it. For x\"y the run of 1 before
  // the quote becomes 3, giving "x\\\"y" with the outer quotes.
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    for (; i < arg.size() && arg[i] == L'\\'; ++i) ++backslashes;
    if (i == arg.size()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    line.append(arg[i] == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    line += arg[i];
  }
  line += L'"';
}

// A file that catches one of the child's streams, removed once both have closed it.
void* scratchFile() {
  const HANDLE file =
      CreateFileW(scratchName().c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherited, CREATE_ALWAYS,
                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) std::abort();
  return file;
}

std::string slurp(void* file) {
  std::string text;
  // The child's inherited handle shares its file position with this one, so after its writes the
  // position is at the end and must be rewound.
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  char block[4096];
  for (DWORD n; ReadFile(file, block, sizeof block, &n, nullptr) && n > 0;) text.append(block, n);
  return text;
}

StartedRun startLzmw(const std::vector<std::string>& args, const Surroundings& surroundings) {
  // Limits that cannot be applied here stop the test, rather than letting it run without them.
  if (surroundings.addressSpaceLimit) unsupported("a limit of the address space");
  if (surroundings.fileSizeLimit) unsupported("a file-size limit");
  if (surroundings.umask) unsupported("a umask");
  if (!surroundings.ignoredSignals.empty()) unsupported("ignored signals");
  if (!surroundings.closedDescriptors.empty()) unsupported("closed descriptors");
  const HANDLE null =
      CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherited, OPEN_EXISTING, 0, nullptr);
  if (null == INVALID_HANDLE_VALUE) std::abort();
  // Both files are made even when a pipe or NUL takes the output, so finishLzmw can read and close
  // them in every case.
  const HANDLE outFile = scratchFile();
  const HANDLE errFile = scratchFile();
  HANDLE pipeRead = INVALID_HANDLE_VALUE;
  HANDLE pipeWrite = INVALID_HANDLE_VALUE;
  if (surroundings.outputThroughPipe) {
    if (!CreatePipe(&pipeRead, &pipeWrite, &inherited, 0)) std::abort();
    // The reading end stays with this process; a copy in a child would keep the pipe open after
    // the test closed its own.
    SetHandleInformation(pipeRead, HANDLE_FLAG_INHERIT, 0);
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null;
  // A pipe takes precedence over discarding. This must be settled before the error stream, which
  // may copy the choice.
  startup.StartupInfo.hStdOutput = surroundings.outputThroughPipe ? pipeWrite
                                   : surroundings.outputDiscarded ? null
                                                                  : outFile;
  startup.StartupInfo.hStdError =
      surroundings.errorIntoOutput ? startup.StartupInfo.hStdOutput : errFile;
  // None of the test's own handles but the standard ones, each named once.
  std::vector<HANDLE> handed = {startup.StartupInfo.hStdInput};
  // Windows refuses a list that names a handle twice. With output discarded and errors joined to
  // it, all three streams are NUL and the list holds one handle.
  for (HANDLE handle : {startup.StartupInfo.hStdOutput, startup.StartupInfo.hStdError}) {
    if (std::find(handed.begin(), handed.end(), handle) == handed.end()) handed.push_back(handle);
  }
  SIZE_T size = 0;
  // This call is expected to fail: it only reports how many bytes the list needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attributes(size);
  startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  // The list keeps a pointer to `handed` rather than a copy, so that vector must stay alive and
  // unchanged until the process has been created.
  if (!InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size) ||
      !UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                 handed.data(), handed.size() * sizeof(HANDLE), nullptr, nullptr)) {
    std::abort();
  }

  const std::wstring program = wide(LZMW_BINARY);
  std::wstring line;
  appendQuoted(line, program);
  for (const std::string& arg : args) appendQuoted(line, wide(arg));
  std::wstring environment;
  if (!surroundings.environment.empty()) environment = environmentWith(surroundings.environment);
  PROCESS_INFORMATION process{};
  // Inheritance must be TRUE for the handle list to work. The command line is passed as writable
  // memory because CreateProcessW may modify it, and a null environment gives the child this
  // process's own.
  const BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                      EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                                      environment.empty() ? nullptr : environment.data(), nullptr,
                                      &startup.StartupInfo, &process);
  DeleteProcThreadAttributeList(startup.lpAttributeList);
  if (!started) {
    std::fprintf(stderr, "cannot start %s: error %lu\n", LZMW_BINARY, GetLastError());
    std::abort();
  }
  CloseHandle(process.hThread);
  CloseHandle(null);
  // While this process held a writing end, the reads in finishLzmw would never see the end of the
  // output.
  if (surroundings.outputThroughPipe) CloseHandle(pipeWrite);
  return StartedRun{valueOf(process.hProcess),
                    surroundings.outputThroughPipe ? valueOf(pipeRead) : -1, valueOf(outFile),
                    valueOf(errFile)};
}

RunOutcome finishLzmw(StartedRun& run) {
  std::string piped;
  // The pipe is emptied before the wait: a child that filled it would block on writing and never
  // exit. The loop ends when the last writing end closes and ReadFile fails.
  if (run.outPipe != -1) {
    char block[4096];
    for (DWORD n; ReadFile(handleOf(run.outPipe), block, sizeof block, &n, nullptr) && n > 0;) {
      piped.append(block, n);
    }
    CloseHandle(handleOf(run.outPipe));
  }
  const HANDLE process = handleOf(run.process);
  WaitForSingleObject(process, INFINITE);
  DWORD status = 0;
  // Read only after the wait, since a running process reports STILL_ACTIVE instead of its exit
  // code.
  GetExitCodeProcess(process, &status);
  CloseHandle(process);
  // The cast turns large codes negative: an access violation, 0xC0000005, arrives as -1073741819.
  RunOutcome outcome{static_cast<int>(status), 0,
                     run.outPipe != -1 ? piped : slurp(handleOf(run.outFile)),
                     slurp(handleOf(run.errFile))};
  // Closing deletes the files, so it follows the reading. The values in `run` are stale from here
  // on, and a run can be finished only once.
  CloseHandle(handleOf(run.outFile));
  CloseHandle(handleOf(run.errFile));
  return outcome;
}

RunOutcome runLzmw(const std::vector<std::string>& args, const Surroundings& surroundings) {
  StartedRun run = startLzmw(args, surroundings);
  return finishLzmw(run);
}

void sendSignal(const StartedRun&, int) { unsupported("POSIX signals"); }

#endif

}  // namespace lzmw::test
