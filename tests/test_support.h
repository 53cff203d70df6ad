// Helpers shared by the tests: in-memory coding runs, the plain reference compressor,
// generated inputs, and running the executable as a user does. What only a platform can do
// is in test_support_posix.cpp and test_support_windows.cpp.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/coding.h"
#include "dictionary/phrase_table.h"

namespace lzmw::test {

using Bytes = std::vector<unsigned char>;

Bytes bytesOf(std::string_view text);
// The stream that holds `codes`, two big-endian bytes each.
Bytes streamOf(const std::vector<Code>& codes);
std::vector<Code> codesOf(const Bytes& stream);
// The length of each code's phrase, worked out from the codes alone as both coders grow the
// table: each entry is as long as the phrases of the two neighbouring codes it joins. A code
// of no entry yet counts as empty.
std::vector<std::int64_t> phraseLengths(const std::vector<Code>& codes);

// An empty stream for reading and writing, removed when it is closed.
std::FILE* scratchStream();
// A seekable stream holding `data`, positioned at its start.
std::FILE* streamHolding(const Bytes& data);
Bytes contentsOf(std::FILE* stream);

struct CodingResult {
  CodingStatus status;
  Bytes output;
  CodingStats stats;
  std::string marks;
};
CodingResult compressBytes(const Bytes& input);
CodingResult decompressBytes(const Bytes& stream);

// Compression done the plain way: the read-ahead search over the child lists in order, on
// a real stream that is sought back after every phrase.
Bytes referenceCompress(const Bytes& input);

// Generated inputs of several shapes, reproducible from the seed.
Bytes randomBytes(std::size_t size, std::uint32_t seed);
Bytes textLike(std::size_t size, std::uint32_t seed);
Bytes runsWithData(std::size_t runLength, std::size_t gap, std::size_t count, std::uint32_t seed);
// Bytes of the first `symbols` values in which every ordered pair of them occurs once (a
// de Bruijn sequence, closed): coded, each byte is a phrase of its own, as no pair has been
// seen before it, and every pair becomes an entry.
Bytes pairsOnce(int symbols);
// Zero runs of 2288, 696, 4472, 1671, 14777 and 6000 bytes between the bytes 1 to 5
// (29,909 bytes): the last run starts with a phrase of exactly 5000 bytes, the longest that
// may be coded.
Bytes zeroRunsWithA5000BytePhrase();

// Real files already on the machine, of the kinds named, that exist here.
std::vector<std::filesystem::path> machineFiles();
// Executables and shared libraries of 300 KB or more that exist here: machine code that
// fills the table and goes on well past it. The test program itself is one on every host.
std::vector<std::filesystem::path> machineBinaries();
// The program these tests are in.
std::filesystem::path testProgram();
Bytes readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const Bytes& data);

// A fresh folder for one test, removed afterwards by removeScratchFolder, with all it holds
// however deep.
std::filesystem::path makeScratchFolder();
void removeScratchFolder(const std::filesystem::path& folder);

// What a test may need of its platform beyond files, processes and their exit statuses. A
// test that needs what its platform lacks is skipped there with the reason, which lacking()
// alone knows.
enum class Need {
  kPosixSignals,    // signals sent, ignored, or ending a process
  kDescriptors,     // standard descriptors closed or shared, pipes, FIFOs
  kDevices,         // /dev/full, /dev/stdout and /dev/null as file names
  kProcFiles,       // /proc/self/...
  kPermissionBits,  // modes, umask, owners and inode numbers
  kFileSizeLimit,   // ulimit -f
  kPreloading,      // LD_PRELOAD into the executable
  kSymbolicLinks,
  kAnyByteInNames,  // file names of any bytes but '/' and NUL: backslashes, control characters
};
// Why this platform cannot run what `need` names, or nullptr when it can.
const char* lacking(Need need);
#define LZMW_NEEDS(need)                                                       \
  do {                                                                         \
    if (const char* lzmwLacking = ::lzmw::test::lacking(::lzmw::test::need)) { \
      GTEST_SKIP() << lzmwLacking;                                             \
    }                                                                          \
  } while (false)

// `bytes` as a limit of the executable's address space, or none where a limit would also
// hold what is not the executable's (a sanitizer's shadow memory, an emulator) or where
// there is no such limit.
std::optional<std::uint64_t> boundedAddressSpace(std::uint64_t bytes);

// Signals that end a process by default and come from outside it; and those a run under
// nohup or in the background of a script starts with ignored. None where there are none.
const std::vector<int>& endingSignals();
const std::vector<int>& backgroundSignals();
std::string signalName(int signalNumber);

// The faults the preloaded faulting module can raise in the executable here, by the name
// LZMW_TEST_FAULT takes, each with the signal it raises and what AddressSanitizer reports
// when it takes that fault itself (nullptr: it leaves it to the signal). None where nothing
// is preloaded.
struct Fault {
  const char* kind;
  int signal;
  const char* sanitizerReport;
};
const std::vector<Fault>& faults();
// Whether the tests and the executable run under the sanitizers.
extern const bool kSanitized;

struct RunOutcome {
  int exitStatus;  // -1 when the process did not exit normally
  int signal;      // the signal that ended it, or 0
  std::string out;
  std::string err;
};

// The surroundings a shell, a script or a daemon may hand the executable. By default its
// standard input is the null device and its standard output and error are captured in files.
// Only `environment`, `outputThroughPipe`, `outputDiscarded` and `errorIntoOutput` are known
// to every platform; the others belong to tests that need what POSIX has.
struct Surroundings {
  std::optional<std::uint64_t> addressSpaceLimit = std::nullopt;
  std::optional<std::uint64_t> fileSizeLimit = std::nullopt;
  std::optional<unsigned> umask = std::nullopt;
  std::vector<int> ignoredSignals = {};
  std::vector<int> closedDescriptors = {};  // of 0, 1 and 2, left closed instead
  bool outputThroughPipe = false;           // standard output is a pipe read to its end
  bool outputDiscarded = false;             // standard output is the null device
  bool errorIntoOutput = false;             // standard error is standard output, as 2>&1
  int standardOutput = -1;  // a descriptor of the test's handed over as standard output
  int workingFolder = -1;   // a folder's descriptor to start in
  std::vector<std::string> environment = {};  // NAME=value settings added to its environment
};

// A run of the executable, in the platform's own terms: a process id and descriptors on
// POSIX, handles on Windows.
struct StartedRun {
  std::intptr_t process;
  std::intptr_t outPipe;  // -1 unless the output goes through a pipe
  std::intptr_t outFile;
  std::intptr_t errFile;
};
// Starts the lzmw executable with `args` and returns at once; finishLzmw waits for it.
StartedRun startLzmw(const std::vector<std::string>& args, const Surroundings& surroundings = {});
RunOutcome finishLzmw(StartedRun& run);
RunOutcome runLzmw(const std::vector<std::string>& args, const Surroundings& surroundings = {});
void sendSignal(const StartedRun& run, int signalNumber);

// What only tests that need kDescriptors use.

// A FIFO.
bool makeFifo(const std::string& path);
// Reads what a run started with `outputThroughPipe` prints until `wanted` bytes are in or the
// run has ended. The bound only keeps a run that never prints them from hanging the suite.
std::string readAtLeast(const StartedRun& run, std::size_t wanted);

// How a shell opens a file as a standard stream: `>`, `>>`, `1<>` and `<`.
enum class Redirect { kTruncate, kAppend, kReadWrite, kRead };
// A descriptor on `path` opened as the shell opens it for `how`, to be handed over as
// Surroundings::standardOutput (it is not inherited otherwise); -1 when it cannot be opened.
int openRedirected(const std::string& path, Redirect how);
bool writeAll(int descriptor, std::string_view text);
void closeDescriptor(int descriptor);

// Folders by descriptor, as a path longer than PATH_MAX names none of them. `depth` folders
// named `name`, each in the one before, below the folder `base`: returns the deepest, open.
int openFolder(const std::filesystem::path& path);
int makeFolderChain(int base, const std::string& name, int depth);
// Entries of a folder by its descriptor.
bool makeSymbolicLinkAt(const std::string& target, int folder, const std::string& name);
bool holdsEntry(int folder, const std::string& name);
Bytes readFileAt(int folder, const std::string& name);
bool moveEntry(int fromFolder, const std::string& from, int toFolder, const std::string& to);
// Removes `name` in the folder `base` and all it holds, however deep.
void removeTree(int base, const std::string& name);

// For tests that need kPermissionBits: what tells a file written in place from one made
// anew, and whose it is.
struct FileOwnership {
  std::uint64_t inode;
  std::uint64_t user;
  std::uint64_t group;
};
std::optional<FileOwnership> ownershipOf(const std::string& path);

#ifdef _WIN32
// For the Windows-only tests, which start the executable themselves: a handle is a void*.
// The UTF-16 form of UTF-8 text.
std::wstring wide(const std::string& utf8);
// `arg` added to a command line so that the child's C library splits it back out as it is.
void appendQuoted(std::wstring& line, const std::wstring& arg);
// An inheritable file that catches one of a child's streams, removed once all close it.
void* scratchFile();
// All that file holds, read from its start.
std::string slurp(void* file);
#endif

}  // namespace lzmw::test
