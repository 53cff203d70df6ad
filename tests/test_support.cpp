#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include "codec/code_stream.h"
#include "dictionary/lookahead.h"

namespace lzmw::test {

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes streamOf(const std::vector<Code>& codes) {
  Bytes stream;
  for (Code code : codes) {
    stream.push_back(static_cast<unsigned char>(code >> 8));
    stream.push_back(static_cast<unsigned char>(code & 0xFF));
  }
  return stream;
}

std::vector<Code> codesOf(const Bytes& stream) {
  std::vector<Code> codes;
  for (std::size_t i = 0; i + 1 < stream.size(); i += 2)
    codes.push_back(stream[i] << 8 | stream[i + 1]);
  return codes;
}

std::vector<std::int64_t> phraseLengths(const std::vector<Code>& codes) {
  std::vector<std::int64_t> entries(kRootCount, 1);
  std::vector<std::int64_t> lengths;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const auto code = static_cast<std::size_t>(codes[i]);
    lengths.push_back(code < entries.size() ? entries[code] : 0);
    if (i > 0 && entries.size() < static_cast<std::size_t>(kMaxEntries)) {
      entries.push_back(lengths[i - 1] + lengths[i]);
    }
  }
  return lengths;
}

std::FILE* streamHolding(const Bytes& data) {
  std::FILE* stream = std::tmpfile();
  if (stream == nullptr) std::abort();
  if (!data.empty()) std::fwrite(data.data(), 1, data.size(), stream);
  std::rewind(stream);
  return stream;
}

Bytes contentsOf(std::FILE* stream) {
  std::rewind(stream);
  Bytes data;
  unsigned char block[1 << 15];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, stream)) > 0;) {
    data.insert(data.end(), block, block + n);
  }
  return data;
}

namespace {

CodingResult runCoding(CodingStatus (*coding)(std::FILE*, std::FILE*, std::FILE*, CodingStats&),
                       const Bytes& input) {
  std::FILE* in = streamHolding(input);
  std::FILE* out = std::tmpfile();
  std::FILE* progress = std::tmpfile();
  CodingResult result{};
  result.status = coding(in, out, progress, result.stats);
  result.output = contentsOf(out);
  const Bytes marks = contentsOf(progress);
  result.marks.assign(marks.begin(), marks.end());
  std::fclose(in);
  std::fclose(out);
  std::fclose(progress);
  return result;
}

}  // namespace

CodingResult compressBytes(const Bytes& input) { return runCoding(compressStream, input); }
CodingResult decompressBytes(const Bytes& stream) { return runCoding(decompressStream, stream); }

Bytes referenceCompress(const Bytes& input) {
  std::FILE* in = streamHolding(input);
  std::vector<Code> codes;
  initDictionary();
  if (const int first = std::fgetc(in); first != EOF) {
    Code prev = first;
    for (Code cur; (cur = readPhrase(in)) != kEndOfCodes; prev = cur) {
      codes.push_back(prev);
      addPhrase(prev, cur);
    }
    codes.push_back(prev);
  }
  releaseDictionary();
  std::fclose(in);
  return streamOf(codes);
}

Bytes randomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 generator(seed);
  Bytes data(size);
  for (unsigned char& byte : data) byte = static_cast<unsigned char>(generator());
  return data;
}

Bytes textLike(std::size_t size, std::uint32_t seed) {
  static const char* const kWords[] = {
      "the ",   "of ",    "and ",   "dictionary ", "phrase ", "code ",   "stream ", "byte ",
      "a ",     "to ",    "in ",    "is ",         "for ",    "that ",   "with ",   "on ",
      "data\n", "file, ", "tree. ", "longest ",    "match ",  "table ",  "entry; ", "Int ",
      "x = ",   "y + 1;", "{\n",    "}\n",         "  ",      "return ", "<tag>",   "</tag>\n"};
  std::mt19937 generator(seed);
  std::geometric_distribution<std::size_t> pick(0.12);
  Bytes data;
  data.reserve(size + 16);
  while (data.size() < size) {
    const char* word = kWords[pick(generator) % std::size(kWords)];
    data.insert(data.end(), word, word + std::strlen(word));
  }
  data.resize(size);
  return data;
}

Bytes runsWithData(std::size_t runLength, std::size_t gap, std::size_t count, std::uint32_t seed) {
  Bytes data;
  for (std::size_t i = 0; i < count; ++i) {
    const Bytes noise = randomBytes(gap, seed + static_cast<std::uint32_t>(i));
    data.insert(data.end(), noise.begin(), noise.end());
    data.insert(data.end(), runLength, static_cast<unsigned char>(i * 37));
  }
  return data;
}

Bytes zeroRunsWithA5000BytePhrase() {
  Bytes data;
  unsigned char separator = 1;
  for (std::size_t run : {2288, 696, 4472, 1671, 14777, 6000}) {
    if (!data.empty()) data.push_back(separator++);
    data.insert(data.end(), run, 0);
  }
  return data;
}

std::vector<std::filesystem::path> machineFiles() {
  // Prose, source code, an executable and an already compressed file, whichever exist.
  const char* const kCandidates[] = {"/usr/share/common-licenses/GPL-3",
                                     "/usr/include/stdio.h",
                                     "/usr/include/c++/12/bits/stl_algo.h",
                                     "/bin/ls",
                                     "/usr/bin/cmake",
                                     "/usr/share/doc/cmake/changelog.Debian.gz",
                                     "/usr/share/doc/git/changelog.Debian.gz"};
  std::vector<std::filesystem::path> found;
  for (const char* candidate : kCandidates) {
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) found.emplace_back(candidate);
  }
  return found;
}

std::vector<std::filesystem::path> machineBinaries() {
  // The shell, the linker, a version control tool, the system's service library and the C++
  // library, whichever exist.
  const char* const kCandidates[] = {
      "/usr/bin/bash",
      "/usr/bin/x86_64-linux-gnu-ld.bfd",
      "/usr/bin/git",
      "/usr/lib/x86_64-linux-gnu/libsystemd.so.0",
      "/usr/lib/x86_64-linux-gnu/libstdc++.so.6",
  };
  std::vector<std::filesystem::path> found;
  for (const char* candidate : kCandidates) {
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error) &&
        std::filesystem::file_size(candidate, error) >= 300u << 10) {
      found.emplace_back(candidate);
    }
  }
  return found;
}

Bytes readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& path, const Bytes& data) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

namespace {

std::string slurp(int fd) {
  std::string text;
  lseek(fd, 0, SEEK_SET);
  char block[4096];
  for (ssize_t n; (n = read(fd, block, sizeof block)) > 0;) text.append(block, block + n);
  return text;
}

}  // namespace

StartedRun startLzmw(const std::vector<std::string>& args, const Surroundings& surroundings) {
  StartedRun run{-1, -1, std::tmpfile(), std::tmpfile()};
  int pipeEnds[2] = {-1, -1};
  if (surroundings.outputThroughPipe && pipe(pipeEnds) != 0) std::abort();
  std::vector<char*> argv;
  std::string program = LZMW_BINARY;
  for (const std::string& setting : surroundings.environment) {
    if (setting.rfind("LD_PRELOAD=", 0) == 0) program = LZMW_DYNAMIC_BINARY;
  }
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> settings = surroundings.environment;
  run.pid = fork();
  if (run.pid == 0) {
    const int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, STDIN_FILENO);
    dup2(surroundings.outputThroughPipe     ? pipeEnds[1]
         : surroundings.outputDiscarded     ? devNull
         : surroundings.standardOutput >= 0 ? surroundings.standardOutput
                                            : fileno(run.outFile),
         STDOUT_FILENO);
    dup2(surroundings.errorIntoOutput ? STDOUT_FILENO : fileno(run.errFile), STDERR_FILENO);
    // None of the test's own descriptors but the standard ones.
    for (int descriptor :
         {devNull, pipeEnds[0], pipeEnds[1], fileno(run.outFile), fileno(run.errFile)}) {
      if (descriptor > STDERR_FILENO) close(descriptor);
    }
    for (int descriptor : surroundings.closedDescriptors) close(descriptor);
    if (surroundings.workingFolder >= 0 && fchdir(surroundings.workingFolder) != 0) _exit(127);
    const auto limit = [](int resource, std::uint64_t value) {
      const rlimit bound{value, value};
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
  if (surroundings.outputThroughPipe) {
    close(pipeEnds[1]);
    run.outPipe = pipeEnds[0];
  }
  return run;
}

RunOutcome finishLzmw(StartedRun& run) {
  std::string piped;
  if (run.outPipe >= 0) {
    char block[4096];
    for (ssize_t n; (n = read(run.outPipe, block, sizeof block)) > 0;) piped.append(block, n);
    close(run.outPipe);
  }
  int status = 0;
  waitpid(run.pid, &status, 0);
  RunOutcome outcome{
      WIFEXITED(status) ? WEXITSTATUS(status) : -1, WIFSIGNALED(status) ? WTERMSIG(status) : 0,
      run.outPipe >= 0 ? piped : slurp(fileno(run.outFile)), slurp(fileno(run.errFile))};
  std::fclose(run.outFile);
  std::fclose(run.errFile);
  return outcome;
}

RunOutcome runLzmw(const std::vector<std::string>& args, const Surroundings& surroundings) {
  StartedRun run = startLzmw(args, surroundings);
  return finishLzmw(run);
}

std::filesystem::path makeScratchFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lzmw-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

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
