// Helpers shared by the tests: in-memory coding runs, the plain reference compressor,
// generated inputs, and running the executable as a user does.
#pragma once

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
// Zero runs of 2288, 696, 4472, 1671, 14777 and 6000 bytes between the bytes 1 to 5
// (29,909 bytes): the last run starts with a phrase of exactly 5000 bytes, the longest that
// may be coded.
Bytes zeroRunsWithA5000BytePhrase();

// Real files already on the machine, of the kinds named, that exist here.
std::vector<std::filesystem::path> machineFiles();
// Executables and shared libraries of 300 KB or more that exist here: machine code that
// fills the table and goes on well past it.
std::vector<std::filesystem::path> machineBinaries();
Bytes readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const Bytes& data);

struct RunOutcome {
  int exitStatus;  // -1 when the process did not exit normally
  int signal;      // the signal that ended it, or 0
  std::string out;
  std::string err;
};

// The surroundings a shell, a script or a daemon may hand the executable. By default its
// standard input is /dev/null and its standard output and error are captured in files.
struct Surroundings {
  std::optional<std::uint64_t> addressSpaceLimit = std::nullopt;
  std::optional<std::uint64_t> fileSizeLimit = std::nullopt;
  std::optional<unsigned> umask = std::nullopt;
  std::vector<int> ignoredSignals = {};
  std::vector<int> closedDescriptors = {};  // of 0, 1 and 2, left closed instead
  bool outputThroughPipe = false;           // standard output is a pipe read to its end
  bool outputDiscarded = false;             // standard output is /dev/null
  bool errorIntoOutput = false;             // standard error is standard output, as 2>&1
  int standardOutput = -1;  // a descriptor of the test's handed over as standard output
  int workingFolder = -1;   // a folder's descriptor to start in
  std::vector<std::string> environment = {};  // NAME=value settings added to its environment
};

struct StartedRun {
  int pid;
  int outPipe;  // -1 unless the output goes through a pipe
  std::FILE* outFile;
  std::FILE* errFile;
};
// Starts the lzmw executable with `args` and returns at once; finishLzmw waits for it.
StartedRun startLzmw(const std::vector<std::string>& args, const Surroundings& surroundings = {});
RunOutcome finishLzmw(StartedRun& run);
RunOutcome runLzmw(const std::vector<std::string>& args, const Surroundings& surroundings = {});

// A fresh folder for one test, removed afterwards.
std::filesystem::path makeScratchFolder();

// `depth` folders named `name`, each in the one before, below the folder `base`; made from
// descriptors, as a path longer than PATH_MAX names none of them. Returns the deepest, open.
int makeFolderChain(int base, const std::string& name, int depth);
// Removes `name` in the folder `base` (or AT_FDCWD) and all it holds, however deep.
void removeTree(int base, const std::string& name);

}  // namespace lzmw::test
