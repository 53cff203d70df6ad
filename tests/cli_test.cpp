// The executable as a user runs it: real files, exit statuses and the exact console bytes.
// A test that needs what a platform lacks says so first, with LZMW_NEEDS, and is skipped there.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <numeric>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "codec/code_stream.h"
#include "test_support.h"

namespace lzmw {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::runLzmw;

const std::string kUsage = "uzycie: lzmw c|d plik_wejsciowy plik_wyjsciowy\n";
const Bytes kAbababStream = {0x00, 0x61, 0x00, 0x62, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00};

class Cli : public ::testing::Test {
 protected:
  void SetUp() override { folder = test::makeScratchFolder(); }
  void TearDown() override { test::removeScratchFolder(folder); }

  std::string path(const char* name) const { return (folder / name).string(); }
  std::string file(const char* name, const Bytes& data) const {
    test::writeFile(folder / name, data);
    return path(name);
  }

  fs::path folder;
};

void expectStatistics(const std::string& out, const std::string& marks, int entries) {
  const std::regex shape(R"(\*{)" + std::to_string(marks.size()) +
                         R"(}Czas trwania obliczen: [0-9]+ ms\.\nLiczba elementow slownika: )" +
                         std::to_string(entries) + "\n");
  EXPECT_TRUE(std::regex_match(out, shape)) << out;
}

TEST_F(Cli, CompressesAndPrintsTheStatistics) {
  struct Case {
    const char* data;
    const char* marks;
    int entries;
    Bytes stream;
  };
  for (const Case& c :
       {Case{"b", "", 256, {0x00, 'b'}}, Case{"xy", "*", 257, {0x00, 'x', 0x00, 'y'}},
        Case{"abababab", "*", 260, kAbababStream}}) {
    const test::RunOutcome run =
        runLzmw({"c", file("in", test::bytesOf(c.data)), path("out"), "ignored"});
    EXPECT_EQ(run.exitStatus, 0) << c.data;
    EXPECT_EQ(run.err, "");
    expectStatistics(run.out, c.marks, c.entries);
    EXPECT_EQ(test::readFile(path("out")), c.stream);
  }
}

TEST_F(Cli, EmptyInputGivesEmptyOutputSilently) {
  for (const char* mode : {"c", "d"}) {
    const test::RunOutcome run = runLzmw({mode, file("in", {}), path("out")});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(fs::exists(path("out")));
    EXPECT_EQ(fs::file_size(path("out")), 0u);
  }
}

TEST_F(Cli, DecompressesTheExamples) {
  std::vector<Code> toBe = {84, 79, 66, 69, 79, 82, 78, 79, 84, 256, 258, 260, 265, 260, 262, 84};
  struct Example {
    Bytes stream;
    const char* text;
  };
  for (const Example& e : {Example{kAbababStream, "abababab"},
                           Example{test::streamOf(toBe), "TOBEORNOTTOBEORTOBEORNOT"}}) {
    const test::RunOutcome run = runLzmw({"d", file("in", e.stream), path("out")});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "*");
    EXPECT_EQ(test::readFile(path("out")), test::bytesOf(e.text));
  }
}

TEST_F(Cli, MarksCountThousandsOfPasses) {
  struct Marks {
    std::size_t passes;
    const char* marks;
  };
  for (const Marks& m : {Marks{1000, "*"}, Marks{1001, "**"}, Marks{2500, "***"}}) {
    std::vector<Code> codes(m.passes + 1);
    for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<Code>(i % 256);
    const test::RunOutcome run = runLzmw({"d", file("in", test::streamOf(codes)), path("out")});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, m.marks) << m.passes << " passes";
    EXPECT_EQ(fs::file_size(path("out")), codes.size());
  }
}

TEST_F(Cli, MarksCountPassesPastTheFullTableAmongLongPhrases) {
  // With the table full, runs of short phrases are copied apart from the longer ones that
  // break them up: the count of passes must carry across every such break.
  struct Case {
    const char* name;
    Bytes data;
  };
  for (const Case& c : {Case{"text", test::textLike(2 << 20, 13)},
                        Case{"runs among noise", test::runsWithData(60, 200, 6000, 14)}}) {
    const test::CodingResult packed = test::compressBytes(c.data);
    ASSERT_EQ(packed.status, kCodingDone);
    const std::vector<std::int64_t> lengths = test::phraseLengths(test::codesOf(packed.output));
    // Many thousands follow the codes that fill the table, long phrases among short ones.
    ASSERT_GT(lengths.size(), static_cast<std::size_t>(kCodesThatFill) + 50000) << c.name;
    const auto longOnes = std::count_if(lengths.begin() + kCodesThatFill, lengths.end(),
                                        [](std::int64_t length) { return length > 16; });
    const auto shortOnes = std::count_if(lengths.begin() + kCodesThatFill, lengths.end(),
                                         [](std::int64_t length) { return length <= 8; });
    ASSERT_GT(longOnes, 5000) << c.name;
    ASSERT_GT(shortOnes, 5000) << c.name;
    const test::RunOutcome run = runLzmw({"d", file("in", packed.output), path("out")});
    EXPECT_EQ(run.exitStatus, 0) << c.name;
    EXPECT_EQ(run.err, "");
    const std::size_t passes = lengths.size() - 1;
    EXPECT_EQ(run.out.find_first_not_of('*'), std::string::npos) << c.name;
    EXPECT_EQ(run.out.size(), (passes + 999) / 1000) << c.name << ": marks for " << passes;
    EXPECT_TRUE(test::readFile(path("out")) == c.data) << c.name;
  }
}

TEST_F(Cli, MarksCountPassesWhenTheFullTableLoopStartsOnAMark) {
  // With the table full, the decoder's copy loop starts again after each block of codes it
  // reads, on pass k times the codes a block holds: the first such start on a mark's pass
  // comes after a whole number of blocks and of thousands of passes.
  const std::size_t onAMark = std::lcm(kReadBlockSize / 2, std::size_t{1000});
  // Streams whose last pass is the next mark's, one after that pass, that pass itself and the
  // one before it; each is the start of the one before.
  const std::size_t passesEachSide[] = {onAMark + 1001, onAMark + 2, onAMark + 1, onAMark};
  Bytes stream(2 * (passesEachSide[0] + 1));
  for (std::size_t i = 0; i < stream.size() / 2; ++i)
    stream[2 * i + 1] = static_cast<unsigned char>(i);
  const std::string in = file("in", stream);
  for (std::size_t passes : passesEachSide) {
    fs::resize_file(in, 2 * (passes + 1));
    const test::RunOutcome run = runLzmw({"d", in, path("out")});
    EXPECT_EQ(run.exitStatus, 0) << passes;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.find_first_not_of('*'), std::string::npos) << passes;
    EXPECT_EQ(run.out.size(), (passes + 999) / 1000) << "marks for " << passes << " passes";
    EXPECT_EQ(fs::file_size(path("out")), passes + 1);
  }
}

TEST_F(Cli, RoundTripsAFileOnTheMachine) {
  const std::string packed = path("packed");
  const test::RunOutcome c = runLzmw({"c", LZMW_BINARY, packed});
  ASSERT_EQ(c.exitStatus, 0);
  const test::RunOutcome d = runLzmw({"d", packed, path("unpacked")});
  ASSERT_EQ(d.exitStatus, 0);
  EXPECT_EQ(d.err, "");
  EXPECT_TRUE(test::readFile(path("unpacked")) == test::readFile(LZMW_BINARY));
}

TEST_F(Cli, UnknownModesDoNothing) {
  const std::string in = file("in", test::bytesOf("abababab"));
  for (const char* mode : {"x", "cd", "-d", "-c", "D", "C", ""}) {
    const test::RunOutcome run = runLzmw({mode, in, path("out")});
    EXPECT_EQ(run.exitStatus, 0) << mode;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(fs::exists(path("out"))) << mode;
  }
}

TEST_F(Cli, TooFewArgumentsPrintUsage) {
  const std::string in = file("in", test::bytesOf("abab"));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"c"}, {"x"}, {"d", in}}) {
    const test::RunOutcome run = runLzmw(args);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, kUsage);
  }
}

TEST_F(Cli, MissingInputNeverTouchesTheOutput) {
  for (const char* mode : {"c", "d"}) {
    const test::RunOutcome run = runLzmw({mode, path("missing"), path("out")});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "blad przy ladowaniu pliku " + path("missing") + "\n");
    EXPECT_FALSE(fs::exists(path("out")));
  }
}

TEST_F(Cli, UnwritableOutputIsReported) {
  const std::string out = path("no-such-folder/out");
  for (const char* mode : {"c", "d"}) {
    const test::RunOutcome run = runLzmw({mode, file("in", kAbababStream), out});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "blad przy ladowaniu pliku " + out + "\n");
  }
}

// Failures that used to pass for success. Each must be reported on stderr, exit with 1 and
// leave no output file that looks finished.
TEST_F(Cli, FullDiskIsAWriteFailure) {
  LZMW_NEEDS(Need::kDevices);
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  const Bytes big = test::textLike(3 << 20, 11);
  const test::CodingResult bigStream = test::compressBytes(big);
  struct Case {
    const char* mode;
    Bytes input;
  };
  for (const Case& c : {Case{"c", test::bytesOf("abababab")}, Case{"c", big},
                        Case{"d", kAbababStream}, Case{"d", bigStream.output}}) {
    const test::RunOutcome run = runLzmw({c.mode, file("in", c.input), "/dev/full"});
    EXPECT_EQ(run.exitStatus, 1) << c.mode << " " << c.input.size();
    EXPECT_EQ(run.err, "blad przy zapisie pliku /dev/full\n");
    EXPECT_EQ(run.out.find("Czas"), std::string::npos);
    EXPECT_TRUE(fs::exists("/dev/full"));
  }
}

TEST_F(Cli, OutputFailingOnlyAtCloseIsAWriteFailure) {
  // Every write and the flush go through; closing the output reports EIO.
  LZMW_NEEDS(Need::kPreloading);
  const std::vector<std::string> failingClose = {std::string("LD_PRELOAD=") + LZMW_FAILING_CLOSE,
                                                 "LZMW_TEST_FAILING_CLOSE=" + path("out")};
  struct Case {
    const char* mode;
    Bytes input;
  };
  for (const Case& c : {Case{"c", test::bytesOf("abababab")}, Case{"d", kAbababStream}}) {
    const test::RunOutcome run =
        runLzmw({c.mode, file("in", c.input), path("out")}, {.environment = failingClose});
    EXPECT_EQ(run.exitStatus, 1) << c.mode;
    EXPECT_EQ(run.out, "*\n");
    EXPECT_EQ(run.err, "blad przy zapisie pliku " + path("out") + "\n");
    EXPECT_FALSE(fs::exists(path("out")));
  }
}

TEST_F(Cli, DirectoryAsInputIsAReadFailure) {
  const std::string out = file("out", test::bytesOf("keep me"));
  for (const char* mode : {"c", "d"}) {
    const test::RunOutcome run = runLzmw({mode, folder.string(), out});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "blad przy odczycie pliku " + folder.string() + "\n");
    EXPECT_EQ(test::readFile(out), test::bytesOf("keep me"));
  }
}

TEST_F(Cli, InputErrorIsAReadFailure) {
  // Reading a process's own memory from its start fails with an I/O error.
  LZMW_NEEDS(Need::kProcFiles);
  const char* broken = "/proc/self/mem";
  for (const char* mode : {"c", "d"}) {
    const test::RunOutcome run = runLzmw({mode, broken, path("out")});
    EXPECT_EQ(run.exitStatus, 1) << mode;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string("blad przy odczycie pliku ") + broken + "\n");
    EXPECT_FALSE(fs::exists(path("out")));
  }
}

TEST_F(Cli, OutputThatIsTheInputIsRefused) {
  const Bytes data = test::bytesOf("precious data, precious data");
  const std::string in = file("in", data);
  fs::create_directory(folder / "sub");
  fs::create_hard_link(in, path("hard"));
  std::vector<std::string> outputs = {in, (folder / "sub" / ".." / "in").string(), path("hard")};
  const bool symbolicLinks = test::lacking(test::Need::kSymbolicLinks) == nullptr;
  if (symbolicLinks) {
    fs::create_symlink(in, path("soft"));
    outputs.push_back(path("soft"));
  }
  for (const char* mode : {"c", "d"}) {
    for (const std::string& out : outputs) {
      const test::RunOutcome run = runLzmw({mode, in, out});
      EXPECT_EQ(run.exitStatus, 1) << out;
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "plik wyjsciowy jest plikiem wejsciowym: " + out + "\n");
      EXPECT_EQ(test::readFile(in), data);
    }
  }
  // A link given as the input is the same file as its target, too.
  if (!symbolicLinks) return;
  const test::RunOutcome run = runLzmw({"c", path("soft"), in});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(test::readFile(in), data);
}

TEST_F(Cli, DamagedStreamsAreRejectedAndLeaveNoOutput) {
  std::vector<Code> fibonacci = {0, 0};
  for (Code c = 256; c < 256 + 200; ++c) fibonacci.push_back(c);
  struct Damaged {
    Bytes stream;
    const char* out;  // a mark when a first pass went well, ended by the report
  };
  for (const auto& [stream, marks] :
       {Damaged{{0x01, 0x00}, ""}, Damaged{{0x00, 0x61, 0x01, 0x00}, ""},
        Damaged{{0x00, 0x61, 0x00, 0x62, 0x01, 0x01}, "*\n"}, Damaged{{0x00, 0x61, 0x00}, ""},
        Damaged{test::streamOf(fibonacci), "*\n"}}) {
    const std::string in = file("in", stream);
    const std::string out = file("out", test::bytesOf("an older file"));
    const test::RunOutcome run = runLzmw({"d", in, out});
    EXPECT_EQ(run.exitStatus, 1) << stream.size();
    EXPECT_EQ(run.out, marks);
    EXPECT_EQ(run.err, "uszkodzony plik skompresowany " + in + "\n");
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(test::readFile(in), stream);
  }
}

TEST_F(Cli, PhrasesUpTo5000BytesAreDecodedAndNoLonger) {
  const Bytes data = test::zeroRunsWithA5000BytePhrase();
  const std::string packedPath = path("packed");
  ASSERT_EQ(runLzmw({"c", file("data", data), packedPath}).exitStatus, 0);
  const Bytes packed = test::readFile(packedPath);
  // The same codes up to the 5000-byte phrase, then a single byte, then the entry those two
  // made: a phrase of 5001 bytes, which no compressor codes.
  const std::vector<Code> codes = test::codesOf(packed);
  const std::vector<std::int64_t> lengths = test::phraseLengths(codes);
  const auto at =
      static_cast<Code>(std::find(lengths.begin(), lengths.end(), 5000) - lengths.begin());
  ASSERT_LT(static_cast<std::size_t>(at), codes.size()) << "no phrase of 5000 bytes coded";
  std::vector<Code> tooLong(codes.begin(), codes.begin() + at + 1);
  tooLong.push_back(0);
  tooLong.push_back(kRootCount + at);
  ASSERT_EQ(test::phraseLengths(tooLong).back(), 5001);
  struct Case {
    Bytes stream;
    int exitStatus;
    const char* out;
    bool corrupt;
  };
  for (const Case& c :
       {Case{packed, 0, "*", false}, Case{test::streamOf(tooLong), 1, "*\n", true}}) {
    const std::string in = file("in", c.stream);
    const test::RunOutcome run = runLzmw({"d", in, path("out")});
    EXPECT_EQ(run.exitStatus, c.exitStatus) << c.stream.size();
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.corrupt ? "uszkodzony plik skompresowany " + in + "\n" : "");
    if (c.corrupt) {
      EXPECT_FALSE(fs::exists(path("out")));
    } else {
      EXPECT_TRUE(test::readFile(path("out")) == data);
    }
  }
}

TEST_F(Cli, PhrasesOver5000BytesAreRejectedWithTheTableFull) {
  // The zero runs' codes up to their 5000-byte phrase, that phrase again (an entry of 10000
  // bytes) and a zero byte (one of 5001); single bytes then fill the table, and only after
  // the fill does a code name one of those entries: at once, or thousands of codes later.
  const Bytes data = test::zeroRunsWithA5000BytePhrase();
  const std::vector<Code> packed = test::codesOf(test::compressBytes(data).output);
  const std::vector<std::int64_t> packedLengths = test::phraseLengths(packed);
  const auto at = static_cast<std::size_t>(
      std::find(packedLengths.begin(), packedLengths.end(), 5000) - packedLengths.begin());
  ASSERT_LT(at, packed.size()) << "no phrase of 5000 bytes coded";
  const auto spelledSize = static_cast<std::size_t>(
      std::accumulate(packedLengths.begin(), packedLengths.begin() + at + 1, std::int64_t{0}));
  const Bytes longest(data.begin() + spelledSize - 5000, data.begin() + spelledSize);
  std::vector<Code> filled(packed.begin(), packed.begin() + at + 1);
  Bytes spelled(data.begin(), data.begin() + spelledSize);
  const Code longestCode = packed[at];
  const auto tenThousand = static_cast<Code>(kRootCount + at);
  const auto fiveThousandOne = static_cast<Code>(kRootCount + at + 1);
  filled.push_back(longestCode);
  filled.push_back(0);
  spelled.insert(spelled.end(), longest.begin(), longest.end());
  spelled.push_back(0);
  const auto addBytes = [](std::vector<Code>& codes, Bytes& bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      codes.push_back(static_cast<Code>(codes.size() % 256));
      bytes.push_back(static_cast<unsigned char>(codes.back()));
    }
  };
  addBytes(filled, spelled, kCodesThatFill - filled.size());
  struct Case {
    Code named;
    std::size_t after;  // codes between the fill and the one that names the entry
    std::int64_t length;
  };
  for (const Case& c : {Case{longestCode, 0, 5000}, Case{fiveThousandOne, 0, 5001},
                        Case{fiveThousandOne, 3000, 5001}, Case{tenThousand, 3000, 10000}}) {
    std::vector<Code> codes = filled;
    Bytes expected = spelled;
    addBytes(codes, expected, c.after);
    const std::size_t named = codes.size();
    codes.push_back(c.named);
    expected.insert(expected.end(), longest.begin(), longest.end());
    addBytes(codes, expected, 500);
    ASSERT_EQ(test::phraseLengths(codes)[named], c.length);
    const bool corrupt = c.length > 5000;
    const std::string in = file("in", test::streamOf(codes));
    const std::string out = file("out", test::bytesOf("an older file"));
    const test::RunOutcome run = runLzmw({"d", in, out});
    // A mark for every pass before the code that fails, the first code opening the loop.
    const std::size_t passes = corrupt ? named - 1 : codes.size() - 1;
    EXPECT_EQ(run.exitStatus, corrupt ? 1 : 0) << c.length << " bytes, " << c.after << " after";
    EXPECT_EQ(run.out, std::string((passes + 999) / 1000, '*') + (corrupt ? "\n" : ""));
    EXPECT_EQ(run.err, corrupt ? "uszkodzony plik skompresowany " + in + "\n" : "");
    if (corrupt) {
      EXPECT_FALSE(fs::exists(out)) << c.length << " bytes, " << c.after << " after";
    } else {
      EXPECT_TRUE(test::readFile(out) == expected);
    }
  }
}

TEST_F(Cli, FailureThroughALinkRemovesTheTruncatedTarget) {
  LZMW_NEEDS(Need::kSymbolicLinks);
  const std::string target = file("target", test::bytesOf("an older file"));
  fs::create_symlink(target, path("link"));
  const std::string in = file("in", {0x00, 0x61, 0x01, 0x01});
  const test::RunOutcome run = runLzmw({"d", in, path("link")});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.err, "uszkodzony plik skompresowany " + in + "\n");
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(Cli, MarksAreEndedBeforeAFailureReport) {
  std::vector<Code> codes(1500, 'a');
  codes.push_back(65000);
  const std::string in = file("in", test::streamOf(codes));
  const test::RunOutcome run = runLzmw({"d", in, path("out")});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, "**\n");
  EXPECT_EQ(run.err, "uszkodzony plik skompresowany " + in + "\n");
  EXPECT_FALSE(fs::exists(path("out")));
}

TEST_F(Cli, FailureReportFollowsTheMarksOnOneStream) {
  // As 2>&1: the end of the marks' line must be out before the report, or the report lands
  // on the marks' line with an empty line after it.
  std::vector<Code> early(1500, 'a');
  early.push_back(65000);  // no such entry yet
  Bytes late = test::streamOf(std::vector<Code>(70000, 'a'));
  late.push_back(0x00);  // a lone last byte, well past the fill
  const std::string in = path("in");
  const std::string damaged = "uszkodzony plik skompresowany " + in + "\n";
  struct Case {
    const char* shape;
    const char* mode;
    Bytes input;
    std::string output;
    test::Surroundings surroundings;
    std::string printed;
  };
  std::vector<Case> cases = {
      {"d > file 2>&1",
       "d",
       test::streamOf(early),
       path("out"),
       {.errorIntoOutput = true},
       "**\n" + damaged},
      {"d 2>&1 |",
       "d",
       test::streamOf(early),
       path("out"),
       {.outputThroughPipe = true, .errorIntoOutput = true},
       "**\n" + damaged},
      {"d past the fill > file 2>&1",
       "d",
       late,
       path("out"),
       {.errorIntoOutput = true},
       std::string(70, '*') + "\n" + damaged},
  };
  if (fs::exists("/dev/full")) {
    cases.push_back({"c > file 2>&1, output full",
                     "c",
                     test::bytesOf("abababab"),
                     "/dev/full",
                     {.errorIntoOutput = true},
                     "*\nblad przy zapisie pliku /dev/full\n"});
  }
  for (const Case& c : cases) {
    test::writeFile(in, c.input);
    const test::RunOutcome run = runLzmw({c.mode, in, c.output}, c.surroundings);
    EXPECT_EQ(run.exitStatus, 1) << c.shape;
    EXPECT_EQ(run.out, c.printed) << c.shape;
    EXPECT_EQ(run.err, "") << c.shape;
  }
}

// Each code names the entry made just before, so lengths grow like the Fibonacci numbers,
// until the longest phrase a stream may name exists; then that phrase fills the table, each
// new entry twice its length. All of it spells zero bytes; `size` gets how many.
Bytes longestPhrasesStream(std::size_t& size) {
  std::vector<std::int32_t> lengths(256, 1);
  std::vector<Code> codes = {0, 0};
  lengths.push_back(2);
  while (lengths.back() <= 4181) {
    codes.push_back(static_cast<Code>(lengths.size()) - 1);
    lengths.push_back(lengths[codes[codes.size() - 2]] + lengths.back());
  }
  Code longest = 0;
  for (Code c = 0; c < static_cast<Code>(lengths.size()); ++c) {
    if (lengths[c] <= 5000 && lengths[c] > lengths[longest]) longest = c;
  }
  while (codes.size() < 65536 - 256 + 1) codes.push_back(longest);
  size = 0;
  for (Code c : codes) size += static_cast<std::size_t>(lengths[c]);
  return test::streamOf(codes);
}

TEST_F(Cli, MemoryStaysBoundedWhateverTheInput) {
  // Inputs that fill the table with the longest phrases there can be, run in an address
  // space far smaller than their phrases would take whole; where no such limit can be set,
  // only the results are checked.
  const std::optional<std::uint64_t> limit = test::boundedAddressSpace(32u << 20);
  std::size_t size = 0;
  const std::string stream = file("stream", longestPhrasesStream(size));
  const std::string zeros = file("zeros", Bytes(30u << 20, 0));
  struct Run {
    const char* mode;
    std::string in;
    std::string out;
  };
  for (const Run& r : {Run{"d", stream, path("spelled")}, Run{"c", zeros, path("packed")},
                       Run{"d", path("packed"), path("back")}}) {
    const test::RunOutcome run = runLzmw({r.mode, r.in, r.out}, {.addressSpaceLimit = limit});
    EXPECT_EQ(run.exitStatus, 0) << r.mode << " " << r.in;
    EXPECT_EQ(run.err, "");
  }
  EXPECT_EQ(test::readFile(path("spelled")), Bytes(size, 0));
  EXPECT_EQ(test::readFile(path("back")), test::readFile(zeros));
}

// More than a pipe holds (64 KB on Linux): once a write of this many bytes into the input
// FIFO has returned, the run has read from it, so it is past opening both files.
constexpr std::size_t kPastAPipe = 1 << 18;

// A run fed through a FIFO that the test holds open, so that it cannot end before the test
// closes the FIFO. Opening the FIFO returns once the run has opened it as its input.
struct FedRun {
  test::StartedRun run;
  std::FILE* writer;
};

FedRun startFedRun(const std::vector<std::string>& args, const std::string& fifo,
                   const test::Surroundings& surroundings = {}) {
  FedRun fed{test::startLzmw(args, surroundings), nullptr};
  fed.writer = std::fopen(fifo.c_str(), "wb");
  EXPECT_NE(fed.writer, nullptr);
  return fed;
}

void feed(const FedRun& fed, const Bytes& data) {
  ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), fed.writer), data.size());
  ASSERT_EQ(std::fflush(fed.writer), 0);
}

test::RunOutcome endFedRun(FedRun& fed) {
  std::fclose(fed.writer);
  return test::finishLzmw(fed.run);
}

TEST_F(Cli, InterruptedRunRemovesItsOutput) {
  LZMW_NEEDS(Need::kDescriptors);
  LZMW_NEEDS(Need::kPosixSignals);
  const std::string fifo = path("fifo");
  ASSERT_TRUE(test::makeFifo(fifo));
  const Bytes chunk = test::textLike(kPastAPipe, 5);
  for (int signalNumber : test::endingSignals()) {
    const std::string name = test::signalName(signalNumber);
    FedRun fed = startFedRun({"c", fifo, path("out")}, fifo);
    feed(fed, chunk);
    EXPECT_TRUE(fs::exists(path("out"))) << name;
    test::sendSignal(fed.run, signalNumber);
    const test::RunOutcome run = endFedRun(fed);
    EXPECT_EQ(run.signal, signalNumber) << name;
    EXPECT_FALSE(fs::exists(path("out"))) << name;
  }
}

// A fault of the run's own meets what it would have met with no handler there: the default
// (a core dump, where enabled) or the sanitizer's report. Nothing is done for it, so the
// output stays as far as it was written.
TEST_F(Cli, RunsOwnFaultIsLeftToItsDefault) {
  LZMW_NEEDS(Need::kPreloading);
  LZMW_NEEDS(Need::kPosixSignals);
  const std::string in = file("in", test::bytesOf("abababab"));
  for (const test::Fault& c : test::faults()) {
    file("out", test::bytesOf("an older file"));
    // The sanitizer's symbolizer would be started with the preloaded fault too.
    const std::vector<std::string> faulting = {std::string("LD_PRELOAD=") + LZMW_FAULTING,
                                               std::string("LZMW_TEST_FAULT=") + c.kind,
                                               "ASAN_OPTIONS=symbolize=0"};
    const test::RunOutcome run = runLzmw({"c", in, path("out")}, {.environment = faulting});
    if (test::kSanitized && c.sanitizerReport != nullptr) {
      EXPECT_EQ(run.exitStatus, 1) << c.kind;
      EXPECT_NE(run.err.find(c.sanitizerReport), std::string::npos) << c.kind << ": " << run.err;
      // The fault it reports is the real one, not one raised again in its place.
      std::smatch at;
      if (std::regex_search(run.err, at, std::regex("fault at (0x[0-9a-f]+)\n"))) {
        EXPECT_NE(run.err.find(std::string(c.sanitizerReport) + " " + at[1].str()),
                  std::string::npos)
            << run.err;
      }
    } else {
      EXPECT_EQ(run.signal, c.signal) << c.kind << ": " << run.exitStatus << " " << run.err;
    }
    EXPECT_TRUE(fs::exists(path("out"))) << c.kind;
  }
}

// As under nohup, or in the background of a script.
TEST_F(Cli, SignalsIgnoredAtStartStayIgnored) {
  LZMW_NEEDS(Need::kDescriptors);
  LZMW_NEEDS(Need::kPosixSignals);
  const std::string fifo = path("fifo");
  ASSERT_TRUE(test::makeFifo(fifo));
  const Bytes data = test::textLike(kPastAPipe, 6);
  const test::CodingResult expected = test::compressBytes(data);
  for (int signalNumber : test::backgroundSignals()) {
    const std::string name = test::signalName(signalNumber);
    FedRun fed = startFedRun({"c", fifo, path("out")}, fifo, {.ignoredSignals = {signalNumber}});
    feed(fed, data);
    test::sendSignal(fed.run, signalNumber);
    const test::RunOutcome run = endFedRun(fed);
    EXPECT_EQ(run.exitStatus, 0) << name;
    EXPECT_EQ(run.err, "");
    expectStatistics(run.out, expected.marks, expected.stats.entryCount);
    EXPECT_TRUE(test::readFile(path("out")) == expected.output) << name;
  }
}

TEST_F(Cli, ClosedStandardDescriptorsKeepTheDataPure) {
  LZMW_NEEDS(Need::kDescriptors);
  const Bytes data = test::textLike(1 << 16, 3);
  const Bytes stream = test::compressBytes(data).output;
  struct Case {
    const char* mode;
    const Bytes& input;
    const Bytes& output;
    std::vector<int> closed;
  };
  for (const Case& c : {Case{"c", data, stream, {0, 1}}, Case{"d", stream, data, {0, 1}},
                        Case{"c", data, stream, {0, 1, 2}}, Case{"d", stream, data, {0, 1, 2}}}) {
    const test::RunOutcome run =
        runLzmw({c.mode, file("in", c.input), path("out")}, {.closedDescriptors = c.closed});
    EXPECT_EQ(run.exitStatus, 0) << c.mode << " " << c.closed.size();
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(test::readFile(path("out")) == c.output) << c.mode << " " << c.closed.size();
  }
}

TEST_F(Cli, NullDeviceThatCannotBeOpenedStopsTheRun) {
  // As in a sandbox without /dev/null: a closed descriptor cannot be filled, and the run
  // stops before it opens a file. With standard error closed only the status tells.
  LZMW_NEEDS(Need::kPreloading);
  LZMW_NEEDS(Need::kDescriptors);
  const std::vector<std::string> noNullDevice = {std::string("LD_PRELOAD=") + LZMW_FAILING_OPEN,
                                                 "LZMW_TEST_FAILING_OPEN=/dev/null"};
  const std::string failed = "blad przy ladowaniu pliku /dev/null\n";
  const Bytes older = test::bytesOf("an older file");
  struct Case {
    const char* mode;
    std::vector<int> closed;
    int exitStatus;
    std::string out;
    std::string err;
  };
  for (const Case& c : {Case{"c", {0}, 1, "", failed}, Case{"d", {0}, 1, "", failed},
                        Case{"c", {1}, 1, "", failed}, Case{"d", {0, 1}, 1, "", failed},
                        Case{"c", {2}, 1, "", ""}, Case{"d", {0, 1, 2}, 1, "", ""},
                        // Nothing closed, nothing to fill: the run needs no /dev/null.
                        Case{"d", {}, 0, "*", ""}}) {
    const std::string out = file("out", older);
    const test::RunOutcome run =
        runLzmw({c.mode, file("in", kAbababStream), out},
                {.closedDescriptors = c.closed, .environment = noNullDevice});
    EXPECT_EQ(run.exitStatus, c.exitStatus) << c.mode << " " << c.closed.size();
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err) << c.mode << " " << c.closed.size();
    EXPECT_EQ(test::readFile(out), c.exitStatus == 0 ? test::bytesOf("abababab") : older);
  }
}

TEST_F(Cli, OutputToStandardOutputKeepsTheReportsOutOfTheData) {
  LZMW_NEEDS(Need::kDevices);
  const Bytes data = test::textLike(1 << 17, 4);
  const test::CodingResult packed = test::compressBytes(data);
  struct Case {
    const char* shape;
    const char* mode;
    test::Surroundings surroundings;
    bool reportsOnErr;  // byte for byte what a run to a named file prints on stdout
  };
  for (const Case& c : {
           Case{"c |", "c", {.outputThroughPipe = true}, true},
           Case{"d |", "d", {.outputThroughPipe = true}, true},
           Case{"c >", "c", {}, true},
           Case{"d >", "d", {}, true},
           Case{"c 2>&1 |", "c", {.outputThroughPipe = true, .errorIntoOutput = true}, false},
           // What the null device takes is no one's data, so nothing moves.
           Case{"d >/dev/null", "d", {.outputDiscarded = true}, false},
       }) {
    const bool compressing = c.mode == std::string("c");
    const Bytes& input = compressing ? data : packed.output;
    const Bytes& output = compressing ? packed.output : data;
    const test::RunOutcome run =
        runLzmw({c.mode, file("in", input), "/dev/stdout"}, c.surroundings);
    EXPECT_EQ(run.exitStatus, 0) << c.shape;
    if (c.surroundings.outputDiscarded) {
      EXPECT_EQ(run.out, "");
    } else {
      EXPECT_TRUE(run.out == std::string(output.begin(), output.end())) << c.shape;
    }
    if (!c.reportsOnErr) {
      EXPECT_EQ(run.err, "") << c.shape;
    } else if (compressing) {
      expectStatistics(run.err, packed.marks, packed.stats.entryCount);
    } else {
      EXPECT_EQ(run.err, packed.marks) << c.shape;
    }
  }
}

// The output is opened without waiting while the signals are held; a FIFO with no reader yet
// must still be waited for.
TEST_F(Cli, OutputToAFifoWaitsForItsReader) {
  LZMW_NEEDS(Need::kDescriptors);
  const std::string fifo = path("fifo");
  ASSERT_TRUE(test::makeFifo(fifo));
  const Bytes data = test::textLike(kPastAPipe, 8);
  const test::CodingResult packed = test::compressBytes(data);
  test::StartedRun started = test::startLzmw({"c", file("in", data), fifo});
  const Bytes received = test::readFile(fifo);
  const test::RunOutcome run = test::finishLzmw(started);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.err, "");
  expectStatistics(run.out, packed.marks, packed.stats.entryCount);
  EXPECT_TRUE(received == packed.output);
}

TEST_F(Cli, CompressionMarksShowWhileTheRunWaitsForInput) {
  // Past the fill the marks are not flushed one by one; those already due must still be out
  // while the run waits for the rest of its input, not only at its end.
  LZMW_NEEDS(Need::kDescriptors);
  const std::string fifo = path("fifo");
  ASSERT_TRUE(test::makeFifo(fifo));
  const Bytes data = test::randomBytes(1 << 20, 16);
  const test::CodingResult packed = test::compressBytes(data);
  constexpr std::size_t kFed = 3 << 18;
  // No phrase is longer than 5000 bytes, so every one that starts well before the end of
  // what was fed has been found; the first opens the loop and each pass finds one more.
  const std::vector<std::int64_t> lengths = test::phraseLengths(test::codesOf(packed.output));
  std::size_t phrases = 0;
  for (std::int64_t start = 0; start < static_cast<std::int64_t>(kFed) - 10000;) {
    start += lengths[phrases++];
  }
  const std::size_t due = (phrases - 1 + 999) / 1000;
  // 65280 passes fill the table, with 66 marks.
  ASSERT_GT(due, 66u + 100) << "too little coded past the fill";
  FedRun fed = startFedRun({"c", fifo, path("out")}, fifo, {.outputThroughPipe = true});
  feed(fed, Bytes(data.begin(), data.begin() + kFed));
  const std::string seen = test::readAtLeast(fed.run, due);
  EXPECT_GE(seen.size(), due) << "marks out while the run waits";
  feed(fed, Bytes(data.begin() + kFed, data.end()));
  const test::RunOutcome run = endFedRun(fed);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.err, "");
  expectStatistics(seen + run.out, packed.marks, packed.stats.entryCount);
  EXPECT_TRUE(test::readFile(path("out")) == packed.output);
}

TEST_F(Cli, FileSizeLimitIsAWriteFailure) {
  LZMW_NEEDS(Need::kFileSizeLimit);
  // Random bytes grow when compressed, so both directions write more than they read.
  const Bytes noise = test::randomBytes(1 << 17, 9);
  const Bytes stream = test::compressBytes(noise).output;
  for (const auto& [mode, input] : {std::pair{"c", noise}, std::pair{"d", stream}}) {
    const test::RunOutcome run =
        runLzmw({mode, file("in", input), path("out")}, {.fileSizeLimit = 1 << 16});
    EXPECT_EQ(run.exitStatus, 1) << mode;
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.err, "blad przy zapisie pliku " + path("out") + "\n");
    EXPECT_FALSE(fs::exists(path("out"))) << mode;
  }
}

unsigned modeOf(const std::string& name) {
  std::error_code error;
  const fs::perms mode = fs::status(name, error).permissions() & fs::perms::mask;
  EXPECT_FALSE(error) << name;
  return static_cast<unsigned>(mode);
}

void setMode(const std::string& name, unsigned mode) {
  std::error_code error;
  fs::permissions(name, static_cast<fs::perms>(mode), error);
  ASSERT_FALSE(error) << name << ": " << error.message();
}

TEST_F(Cli, NewOutputGetsNoPermissionTheInputLacks) {
  LZMW_NEEDS(Need::kPermissionBits);
  struct Case {
    const char* mode;
    unsigned input;
    unsigned existing;  // 0: no output before the run
    unsigned output;
  };
  for (const Case& c :
       {Case{"c", 0600, 0, 0600}, Case{"d", 0600, 0, 0600}, Case{"c", 0640, 0, 0640},
        Case{"c", 0666, 0, 0644}, Case{"d", 0755, 0, 0755}, Case{"c", 0600, 0664, 0664},
        Case{"d", 0600, 0604, 0604},
        // Set-user-ID, set-group-ID and sticky bits are never handed on.
        Case{"c", 04755, 0, 0755}, Case{"d", 04755, 0, 0755}, Case{"c", 02750, 0, 0750},
        Case{"d", 01644, 0, 0644}, Case{"c", 07777, 0, 0755}}) {
    const std::string in = file("in", kAbababStream);
    setMode(in, c.input);
    if (modeOf(in) != c.input) {
      // Some systems keep these bits off an ordinary user's file: nothing to show there.
      std::cout << "skipped input mode " << std::oct << c.input << ": not kept here\n";
      continue;
    }
    const std::string out = path("out");
    fs::remove(out);
    std::optional<test::FileOwnership> before;
    if (c.existing != 0) {
      file("out", test::bytesOf("an older file, longer than what replaces it"));
      setMode(out, c.existing);
      before = test::ownershipOf(out);
      ASSERT_TRUE(before);
    }
    const test::RunOutcome run = runLzmw({c.mode, in, out}, {.umask = 022});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(modeOf(out), c.output) << c.mode << " " << std::oct << c.input << " " << c.existing;
    const Bytes written = test::readFile(out);
    EXPECT_EQ(written, c.mode == std::string("c") ? test::compressBytes(kAbababStream).output
                                                  : test::bytesOf("abababab"));
    if (c.existing != 0) {
      // Written in place: the same file, with its owner.
      const std::optional<test::FileOwnership> after = test::ownershipOf(out);
      ASSERT_TRUE(after);
      EXPECT_EQ(after->inode, before->inode);
      EXPECT_EQ(after->user, before->user);
      EXPECT_EQ(after->group, before->group);
    }
  }
}

// The names of the output may be changed while the run goes on; a failure then removes the
// file the run truncated if a name still reaches it, and nothing else.
TEST_F(Cli, FailureRemovesOnlyTheFileThisRunOpened) {
  LZMW_NEEDS(Need::kDescriptors);
  LZMW_NEEDS(Need::kSymbolicLinks);
  const std::string fifo = path("fifo");
  ASSERT_TRUE(test::makeFifo(fifo));
  const Bytes good = test::streamOf(std::vector<Code>(kPastAPipe / 2, 'a'));
  const Bytes older = test::bytesOf("an older file");
  const Bytes newer = test::bytesOf("a newer file");
  const auto replace = [&](const char* name) {
    file("newer", newer);
    fs::rename(path("newer"), path(name));
  };
  struct Case {
    const char* output;
    std::function<void()> change;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"out", [&] { replace("out"); },
       [&] { EXPECT_EQ(test::readFile(path("out")), newer) << "output replaced"; }},
      {"link", [&] { replace("target"); },
       [&] { EXPECT_EQ(test::readFile(path("target")), newer) << "target replaced"; }},
      {"link",
       [&] {
         file("other", newer);
         fs::create_symlink(path("other"), path("link2"));
         fs::rename(path("link2"), path("link"));
       },
       [&] {
         EXPECT_FALSE(fs::exists(path("target"))) << "link pointed elsewhere";
         EXPECT_EQ(test::readFile(path("other")), newer);
         EXPECT_EQ(fs::read_symlink(path("link")), path("other"));
       }},
  };
  for (const Case& c : cases) {
    for (const char* name : {"out", "link", "target", "other"}) fs::remove(path(name));
    file("out", older);
    file("target", older);
    fs::create_symlink(path("target"), path("link"));
    FedRun fed = startFedRun({"d", fifo, path(c.output)}, fifo);
    feed(fed, good);
    c.change();
    feed(fed, {0x00});  // a lone last byte
    const test::RunOutcome run = endFedRun(fed);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "uszkodzony plik skompresowany " + fifo + "\n");
    c.check();
  }
}

// Standard output may already be open on OUTPUT, set up by the shell. That file is written
// through standard output as it was set up and never truncated, and as the run did not
// create it, it is never removed.
TEST_F(Cli, OutputThatIsStandardOutputIsWrittenAsTheShellOpenedIt) {
  // cli_windows_test.cpp opens it as a Windows shell does.
  LZMW_NEEDS(Need::kDescriptors);
  LZMW_NEEDS(Need::kDevices);
  const Bytes before = test::bytesOf("earlier lines\n");
  const Bytes stream = test::compressBytes(test::bytesOf("abababab")).output;
  const std::string in = file("in", test::bytesOf("abababab"));
  const std::string bad = file("bad", {0x00, 0x61, 0x00, 0x62, 0x01, 0x01});
  const std::string log = path("log");
  const auto joined = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  Bytes overwritten = before;
  std::copy(stream.begin(), stream.end(), overwritten.begin());
  struct Case {
    const char* shape;
    std::vector<std::string> args;
    test::Redirect how;  // how the shell opened the log as standard output
    const char* header;  // written into it through that descriptor before the run
    Bytes expected;      // the log after the run, or its start when the run fails
    int exitStatus;
    std::string err;  // "" for the statistics
  };
  const std::string corrupt = "*\nuszkodzony plik skompresowany " + bad + "\n";
  const Case cases[] = {
      {"c IN /dev/stdout >> LOG",
       {"c", in, "/dev/stdout"},
       test::Redirect::kAppend,
       "",
       joined(before, stream),
       0,
       ""},
      {"c IN LOG >> LOG",
       {"c", in, log},
       test::Redirect::kAppend,
       "",
       joined(before, stream),
       0,
       ""},
      {"d BAD /dev/stdout >> LOG",
       {"d", bad, "/dev/stdout"},
       test::Redirect::kAppend,
       "",
       before,
       1,
       corrupt},
      {"d BAD LOG >> LOG", {"d", bad, log}, test::Redirect::kAppend, "", before, 1, corrupt},
      {"c IN /dev/stdout 1<> LOG",
       {"c", in, "/dev/stdout"},
       test::Redirect::kReadWrite,
       "",
       overwritten,
       0,
       ""},
      {"{ echo; c IN /dev/stdout; } > LOG",
       {"c", in, "/dev/stdout"},
       test::Redirect::kTruncate,
       "header\n",
       joined(test::bytesOf("header\n"), stream),
       0,
       ""},
      {"c IN /dev/stdout < LOG",
       {"c", in, "/dev/stdout"},
       test::Redirect::kRead,
       "",
       before,
       1,
       "blad przy ladowaniu pliku /dev/stdout\n"},
  };
  for (const Case& c : cases) {
    file("log", before);
    const int shellsLog = test::openRedirected(log, c.how);
    ASSERT_GE(shellsLog, 0);
    ASSERT_TRUE(test::writeAll(shellsLog, c.header));
    const test::RunOutcome run = runLzmw(c.args, {.standardOutput = shellsLog});
    test::closeDescriptor(shellsLog);
    EXPECT_EQ(run.exitStatus, c.exitStatus) << c.shape;
    if (c.err.empty()) {
      expectStatistics(run.err, "*", 260);
    } else {
      EXPECT_EQ(run.err, c.err) << c.shape;
    }
    EXPECT_TRUE(fs::exists(log)) << c.shape << ": removed";
    Bytes after = test::readFile(log);
    if (c.exitStatus != 0 && after.size() > c.expected.size()) after.resize(c.expected.size());
    EXPECT_EQ(after, c.expected) << c.shape;
  }
}

// Folders deeper than any path the system takes: the output is reached by a link or from a
// working folder there, and found again by the folder that holds it, however deep.
TEST_F(Cli, FailureRemovesAnOutputDeeperThanAnyPath) {
  LZMW_NEEDS(Need::kDescriptors);
  LZMW_NEEDS(Need::kSymbolicLinks);
  LZMW_NEEDS(Need::kPosixSignals);
  const std::string name(200, 'd');
  constexpr int kLinkDepth = 19;  // as deep as one link can lead
  constexpr int kDepth = 25;      // 25 * 201 bytes: more than PATH_MAX (4096)
  const int scratch = test::openFolder(folder);
  ASSERT_GE(scratch, 0);
  const int middle = test::makeFolderChain(scratch, name, kLinkDepth);
  const int deep = test::makeFolderChain(middle, name, kDepth - kLinkDepth);
  std::string down;
  for (int level = 0; level < kLinkDepth; ++level) down += name + "/";
  ASSERT_TRUE(test::makeSymbolicLinkAt(down + "next", scratch, "far"));
  down.resize((kDepth - kLinkDepth) * (name.size() + 1));
  ASSERT_TRUE(test::makeSymbolicLinkAt(down + "target", middle, "next"));
  ASSERT_TRUE(test::makeSymbolicLinkAt("target", deep, "link"));
  const std::string fifo = path("fifo");
  ASSERT_TRUE(test::makeFifo(fifo));
  const Bytes older = test::bytesOf("an older file");
  const Bytes good = test::streamOf(std::vector<Code>(kPastAPipe / 2, 'a'));
  struct Layout {
    const char* shape;
    std::string output;
    int workingFolder;
    const char* entry;  // what OUTPUT leads to, in the deepest folder
  };
  for (const Layout& l : {Layout{"a link from a short path", path("far"), -1, "target"},
                          Layout{"a link in a deep working folder", "link", deep, "target"},
                          Layout{"a name in a deep working folder", "out", deep, "out"}}) {
    const test::Surroundings there = {.workingFolder = l.workingFolder};
    test::removeTree(deep, l.entry);
    test::RunOutcome run = runLzmw({"c", file("in", test::bytesOf("abababab")), l.output}, there);
    EXPECT_EQ(run.exitStatus, 0) << l.shape;
    EXPECT_EQ(test::readFileAt(deep, l.entry), kAbababStream) << l.shape;

    test::writeFile(folder / "older", older);
    ASSERT_TRUE(test::moveEntry(scratch, "older", deep, l.entry));
    const std::string in = file("in", {0x00, 0x61, 0x01, 0x01});
    run = runLzmw({"d", in, l.output}, there);
    EXPECT_EQ(run.exitStatus, 1) << l.shape;
    EXPECT_EQ(run.err, "uszkodzony plik skompresowany " + in + "\n") << l.shape;
    EXPECT_FALSE(test::holdsEntry(deep, l.entry)) << l.shape << ": left after a failure";

    test::writeFile(folder / "older", older);
    ASSERT_TRUE(test::moveEntry(scratch, "older", deep, l.entry));
    FedRun fed = startFedRun({"d", fifo, l.output}, fifo, there);
    feed(fed, good);
    test::sendSignal(fed.run, SIGTERM);
    run = endFedRun(fed);
    EXPECT_EQ(run.signal, SIGTERM) << l.shape;
    EXPECT_FALSE(test::holdsEntry(deep, l.entry)) << l.shape << ": left after SIGTERM";
  }
  for (int descriptor : {scratch, middle, deep}) test::closeDescriptor(descriptor);
}

// A name is shown in every message as `ls -b` shows it (spaces aside), so that a message stays
// one line and a name cannot drive the terminal.
TEST_F(Cli, NamesAreShownWithTheirControlCharactersEscaped) {
  // cli_windows_test.cpp shows what names on Windows come to.
  LZMW_NEEDS(Need::kAnyByteInNames);
  LZMW_NEEDS(Need::kFileSizeLimit);
  struct Name {
    std::string raw;
    std::string shown;
  };
  const Name names[] = {
      {"plain name.txt", "plain name.txt"},
      {"new\nline", "new\\nline"},
      {"\033[2J\033]0;title\a", "\\033[2J\\033]0;title\\a"},
      {"bs\b tab\t vt\v ff\f cr\r", "bs\\b tab\\t vt\\v ff\\f cr\\r"},
      {"nul-free \001 \037 \177", "nul-free \\001 \\037 \\177"},
      {"back\\slash", "back\\\\slash"},
      {"\xc5\xbc\xc3\xb3\xc5\x82w \xe2\x80\x94 utf-8",
       "\xc5\xbc\xc3\xb3\xc5\x82w \xe2\x80\x94 utf-8"},
      {"c1 \xc2\x9b"
       "31m",
       "c1 \\302\\233"
       "31m"},
      {"lone \x9b byte", "lone \x9b byte"},
  };
  const Bytes noise = test::randomBytes(1 << 17, 9);
  for (const Name& n : names) {
    const std::string raw = path(n.raw.c_str());
    const std::string shown = folder.string() + "/" + n.shown;
    struct Case {
      const char* failure;
      std::function<std::vector<std::string>()> arrange;  // the arguments
      test::Surroundings surroundings;
      std::string err;
    };
    const Case cases[] = {
        {"missing input",
         [&] {
           return std::vector<std::string>{"c", raw, path("out")};
         },
         {},
         "blad przy ladowaniu pliku " + shown + "\n"},
        {"output in a missing folder",
         [&] {
           return std::vector<std::string>{"c", file("in", kAbababStream), raw + "/out"};
         },
         {},
         "blad przy ladowaniu pliku " + shown + "/out\n"},
        {"folder as input",
         [&] {
           fs::create_directory(raw);
           return std::vector<std::string>{"d", raw, path("out")};
         },
         {},
         "blad przy odczycie pliku " + shown + "\n"},
        {"output that is the input",
         [&] {
           test::writeFile(raw, kAbababStream);
           return std::vector<std::string>{"d", raw, raw};
         },
         {},
         "plik wyjsciowy jest plikiem wejsciowym: " + shown + "\n"},
        {"damaged stream",
         [&] {
           test::writeFile(raw, {0x01, 0x00});
           return std::vector<std::string>{"d", raw, path("out")};
         },
         {},
         "uszkodzony plik skompresowany " + shown + "\n"},
        {"write failure",
         [&] {
           return std::vector<std::string>{"c", file("in", noise), raw};
         },
         {.fileSizeLimit = 1 << 16},
         "blad przy zapisie pliku " + shown + "\n"},
    };
    for (const Case& c : cases) {
      fs::remove_all(raw);
      const test::RunOutcome run = runLzmw(c.arrange(), c.surroundings);
      EXPECT_EQ(run.exitStatus, 1) << c.failure << ": " << n.shown;
      EXPECT_EQ(run.err, c.err) << c.failure << ": " << n.shown;
    }
    fs::remove_all(raw);
  }
}

}  // namespace
}  // namespace lzmw
