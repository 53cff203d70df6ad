// The executable as a user runs it: real files, exit statuses and the exact console bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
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
  const char* broken = "/proc/self/mem";
  if (!fs::exists(broken)) GTEST_SKIP() << "no " << broken << " here";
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
  fs::create_symlink(in, path("soft"));
  const std::string other = (folder / "sub" / ".." / "in").string();
  for (const char* mode : {"c", "d"}) {
    for (const std::string& out : {in, other, path("hard"), path("soft")}) {
      const test::RunOutcome run = runLzmw({mode, in, out});
      EXPECT_EQ(run.exitStatus, 1) << out;
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "plik wyjsciowy jest plikiem wejsciowym: " + out + "\n");
      EXPECT_EQ(test::readFile(in), data);
    }
  }
  // A link given as the input is the same file as its target, too.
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

TEST_F(Cli, FailureThroughALinkRemovesTheTruncatedTarget) {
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

TEST_F(Cli, RunOutOfMemoryIsReported) {
#if defined(LZMW_SANITIZED)
  GTEST_SKIP() << "sanitizers reserve more address space than the limit allows";
#else
  // A long run of one byte holds up to 40 KB for each of its phrases.
  const std::string in = file("in", Bytes(30u << 20, 0));
  const test::RunOutcome packed = runLzmw({"c", in, path("packed")});
  ASSERT_EQ(packed.exitStatus, 0);
  const std::uint64_t limit = 96u << 20;
  for (const auto& [mode, input] : {std::pair{"c", in}, std::pair{"d", path("packed")}}) {
    const test::RunOutcome run = runLzmw({mode, input, path("out")}, {.addressSpaceLimit = limit});
    EXPECT_EQ(run.exitStatus, 1) << mode;
    EXPECT_EQ(run.err, "brak pamieci\n");
    EXPECT_FALSE(fs::exists(path("out")));
  }
#endif
}

TEST_F(Cli, InterruptedRunRemovesItsOutput) {
  // Input from a pipe that never ends keeps the run going until the signal.
  const std::string fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const pid_t child = fork();
  if (child == 0) {
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDOUT_FILENO);
    execl(LZMW_BINARY, LZMW_BINARY, "c", fifo.c_str(), path("out").c_str(), nullptr);
    _exit(127);
  }
  const int writer = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  const Bytes chunk = test::textLike(1 << 16, 5);
  ASSERT_EQ(write(writer, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
  for (int i = 0; i < 1000 && !fs::exists(path("out")); ++i) usleep(10000);
  EXPECT_TRUE(fs::exists(path("out")));
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  close(writer);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_FALSE(fs::exists(path("out")));
}

}  // namespace
}  // namespace lzmw
