// What is the same on every platform; test_support_posix.cpp and test_support_windows.cpp
// hold the rest.
#include "test_support.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include "codec/code_stream.h"
#include "dictionary/read_ahead.h"

namespace lzmw::test {

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// High byte first, and only the low 16 bits of a code are kept: 259 (0x103) becomes the bytes 1,
// 3.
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
  // The bound i + 1 < size leaves out a last byte that has no partner, and an empty stream gives
  // no codes. The bytes 1, 3 give 1 << 8 | 3 = 259.
  for (std::size_t i = 0; i + 1 < stream.size(); i += 2)
    codes.push_back(stream[i] << 8 | stream[i + 1]);
  return codes;
}

std::vector<std::int64_t> phraseLengths(const std::vector<Code>& codes) {
  std::vector<std::int64_t> entries(kRootCount, 1);
  std::vector<std::int64_t> lengths;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    // Works as a decoder that tracks lengths alone. For the codes 'a', 'b', 256 the lengths are 1,
    // 1, 2: the pair 'a', 'b' adds an entry of length 2 just before 256 is looked up.
    const auto code = static_cast<std::size_t>(codes[i]);
    lengths.push_back(code < entries.size() ? entries[code] : 0);
    // The first code has no left neighbour, so it adds nothing. The entry goes in after the lookup
    // above, so a code cannot refer to the entry it completes itself. At kMaxEntries the table
    // stops growing, but lengths are still worked out.
    if (i > 0 && entries.size() < static_cast<std::size_t>(kMaxEntries)) {
      entries.push_back(lengths[i - 1] + lengths[i]);
    }
  }
  return lengths;
}

std::FILE* streamHolding(const Bytes& data) {
  std::FILE* stream = scratchStream();
  if (!data.empty()) std::fwrite(data.data(), 1, data.size(), stream);
  // Besides going to the start, this is the repositioning C requires between writing a stream and
  // reading it.
  std::rewind(stream);
  return stream;
}

Bytes contentsOf(std::FILE* stream) {
  // The stream may just have been written; rewinding makes it readable from its first byte.
  // Afterwards it stands at its end.
  std::rewind(stream);
  Bytes data;
  unsigned char block[1 << 15];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, stream)) > 0;) {
    data.insert(data.end(), block, block + n);
  }
  return data;
}

namespace {

// Runs one coder over scratch streams. The output and progress streams are read back before they
// are closed, since closing removes them.
CodingResult runCoding(CodingStatus (*coding)(std::FILE*, std::FILE*, std::FILE*, CodingStats&),
                       const Bytes& input) {
  std::FILE* in = streamHolding(input);
  std::FILE* out = scratchStream();
  std::FILE* progress = scratchStream();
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
  // The dictionary is shared global state, so this function must not be called while a test still
  // uses a dictionary of its own.
  initDictionary();
  if (const int first = std::fgetc(in); first != EOF) {
    Code prev = first;
    // The search comes before addPhrase, so a phrase cannot match the entry it is about to
    // complete. For "abab": 'a' is read, then 'b' is found, which emits 'a' and adds 256 = "ab";
    // then 256 is found, which emits 'b' and adds "bab"; the end leaves 256 to be emitted below.
    for (Code cur; (cur = readPhrase(in)) != kEndOfCodes; prev = cur) {
      codes.push_back(prev);
      addPhrase(prev, cur);
    }
    // The last phrase has no successor, so it is emitted without a new entry. Empty input skips
    // the whole block and gives an empty stream.
    codes.push_back(prev);
  }
  releaseDictionary();
  std::fclose(in);
  return streamOf(codes);
}

Bytes randomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 generator(seed);
  Bytes data(size);
  // The standard fixes the sequence of mt19937, so a seed gives the same bytes with any C++
  // library.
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
  // Low indexes are the likeliest, so the words at the front of the list recur often, as common
  // words do in text. The standard leaves the distribution's algorithm open, so the bytes for a
  // seed may differ between C++ libraries.
  std::geometric_distribution<std::size_t> pick(0.12);
  Bytes data;
  // The last word may overrun the size by up to 10 bytes ("dictionary " has 11), which the 16
  // spare bytes hold; resize cuts the overrun off.
  data.reserve(size + 16);
  while (data.size() < size) {
    // Draws have no upper bound, so they wrap round the 32 words: 40 picks word 8, "a ".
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
    // The run's byte is i * 37 modulo 256: 0, 37, 74 and so on, with 259 giving 3 at i = 7. As 37
    // is odd, the first 256 runs all have different bytes.
    data.insert(data.end(), runLength, static_cast<unsigned char>(i * 37));
  }
  return data;
}

Bytes pairsOnce(int symbols) {
  // The Lyndon words of length 1 and 2 in order, joined, make every pair once.
  Bytes sequence;
  // For 3 symbols this makes 0, 0 1, 0 2, 1, 1 2, 2 and then the closing 0: ten bytes whose nine
  // neighbouring pairs are all different. In general there are symbols * symbols + 1 bytes. At
  // least 1 symbol is needed, for front() below, and at most 256, as a byte holds no more values.
  for (int a = 0; a < symbols; ++a) {
    sequence.push_back(static_cast<unsigned char>(a));
    for (int b = a + 1; b < symbols; ++b) {
      sequence.push_back(static_cast<unsigned char>(a));
      sequence.push_back(static_cast<unsigned char>(b));
    }
  }
  // The first byte again closes the cycle, making the one pair it lacked.
  sequence.push_back(sequence.front());
  return sequence;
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
  // Prose, source code, an executable and an already compressed file, whichever exist. Under
  // an emulator these are the host's: qemu-user and wine (by its drive Z:) read them too.
  const char* const kCandidates[] = {"/usr/share/common-licenses/GPL-3",
                                     "/usr/include/stdio.h",
                                     "/usr/include/c++/12/bits/stl_algo.h",
                                     "/bin/ls",
                                     "/usr/bin/cmake",
                                     "/usr/share/doc/cmake/changelog.Debian.gz",
                                     "/usr/share/doc/git/changelog.Debian.gz",
                                     LZMW_SOURCE_DIR "/README.md"};
  std::vector<std::filesystem::path> found;
  for (const char* candidate : kCandidates) {
    std::error_code error;
    // With an error_code a missing file is just false, where the other overload might throw.
    if (std::filesystem::is_regular_file(candidate, error)) found.emplace_back(candidate);
  }
  return found;
}

std::vector<std::filesystem::path> machineBinaries() {
  // The shell, the linker, a version control tool, the system's service library and the C++
  // library, whichever exist, and the target's own machine code.
  const char* const kCandidates[] = {
      "/usr/bin/bash",
      "/usr/bin/x86_64-linux-gnu-ld.bfd",
      "/usr/bin/git",
      "/usr/lib/x86_64-linux-gnu/libsystemd.so.0",
      "/usr/lib/x86_64-linux-gnu/libstdc++.so.6",
      LZMW_TESTS_BINARY,
  };
  std::vector<std::filesystem::path> found;
  for (const char* candidate : kCandidates) {
    std::error_code error;
    // The shift binds tighter than the comparison: the limit is 300 * 1024 = 307,200 bytes.
    if (std::filesystem::is_regular_file(candidate, error) &&
        std::filesystem::file_size(candidate, error) >= 300u << 10) {
      found.emplace_back(candidate);
    }
  }
  return found;
}

std::filesystem::path testProgram() { return LZMW_TESTS_BINARY; }

#if defined(LZMW_SANITIZED)
// A const at namespace scope is private to its source file unless declared extern before, as
// test_support.h does.
const bool kSanitized = true;
#else
const bool kSanitized = false;
#endif

Bytes readFile(const std::filesystem::path& path) {
  // Binary mode keeps Windows from translating line ends. A file that cannot be opened reads as
  // empty.
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& path, const Bytes& data) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::filesystem::path makeScratchFolder() {
  // Seeded once per process; later calls draw further names from the same generator.
  static std::mt19937_64 names{std::random_device{}()};
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (;;) {
    char name[32];
    std::snprintf(name, sizeof name, "lzmw-test-%016llx", static_cast<unsigned long long>(names()));
    std::error_code error;
    // Made here, not found: the name was free, so no other run uses the folder.
    if (std::filesystem::create_directory(base / name, error)) return base / name;
    // A folder that already exists makes create_directory return false without an error, and the
    // loop draws another name. A real error would recur for any name, so it ends the program
    // instead of looping for ever.
    if (error) std::abort();
  }
}

}  // namespace lzmw::test
