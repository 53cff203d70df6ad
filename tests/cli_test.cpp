// The executable as a user runs it: real files, exit statuses and the exact console bytes.
// A test that needs what a platform lacks says so first, with LZMW_NEEDS, and is skipped there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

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
  void TearDown() override { fs::remove_all(folder); }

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
    // 65281 codes fill the table; many thousands follow, long phrases among short ones.
    ASSERT_GT(lengths.size(), 65281u + 50000) << c.name;
    const auto longOnes = std::count_if(lengths.begin() + 65281, lengths.end(),
                                        [](std::int64_t length) { return length > 16; });
    const auto shortOnes = std::count_if(lengths.begin() + 65281, lengths.end(),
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

mode_t modeOf(const std::string& name) {
  struct stat info {};
  EXPECT_EQ(stat(name.c_str(), &info), 0);
  return info.st_mode & 07777;
}

TEST_F(Cli, NewOutputGetsNoPermissionTheInputLacks) {
  LZMW_NEEDS(Need::kPermissionBits);
  struct Case {
    const char* mode;
    mode_t input;
    mode_t existing;  // 0: no output before the run
    mode_t output;
  };
  for (const Case& c :
       {Case{"c", 0600, 0, 0600}, Case{"d", 0600, 0, 0600}, Case{"c", 0640, 0, 0640},
        Case{"c", 0666, 0, 0644}, Case{"d", 0755, 0, 0755}, Case{"c", 0600, 0664, 0664},
        Case{"d", 0600, 0604, 0604}}) {
    const std::string in = file("in", kAbababStream);
    ASSERT_EQ(chmod(in.c_str(), c.input), 0);
    const std::string out = path("out");
    fs::remove(out);
    struct stat before {};
    if (c.existing != 0) {
      file("out", test::bytesOf("an older file, longer than what replaces it"));
      ASSERT_EQ(chmod(out.c_str(), c.existing), 0);
      ASSERT_EQ(stat(out.c_str(), &before), 0);
    }
    const test::RunOutcome run = runLzmw({c.mode, in, out}, {.umask = 022});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(modeOf(out), c.output) << c.mode << " " << std::oct << c.input << " " << c.existing;
    const Bytes written = test::readFile(out);
    EXPECT_EQ(written, c.mode == std::string("c") ? test::compressBytes(kAbababStream).output
                                                  : test::bytesOf("abababab"));
    if (c.existing != 0) {
      // Written in place: the same file, with its owner.
      struct stat after {};
      ASSERT_EQ(stat(out.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_uid, before.st_uid);
      EXPECT_EQ(after.st_gid, before.st_gid);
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

}  // namespace
}  // namespace lzmw
