// The executable as a user runs it on Windows, for what only Windows has: names in UTF-16 and
// by any spelling, file identities, console events and standard handles. Real files, exit
// statuses and the exact console bytes, as in cli_test.cpp.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "test_support.h"

namespace lzmw {
namespace {

namespace fs = std::filesystem;
using test::appendQuoted;
using test::Bytes;
using test::wide;

const Bytes kAbababStream = {0x00, 0x61, 0x00, 0x62, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00};
constexpr int kEndedByConsoleEvent = static_cast<int>(STATUS_CONTROL_C_EXIT);

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                      nullptr, nullptr);
  return bytes;
}

// What runLzmw does, with what it cannot say on Windows: UTF-16 arguments (the names as
// Windows has them, whatever the code page), the standard handles given as handles, a
// working folder, and another program started in a console of its own.
struct WindowsSurroundings {
  bool handlesGiven = false;  // the three below are handed over as they are, even when null
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE error = nullptr;
  std::wstring workingFolder = {};
  std::wstring program = {};  // started instead of lzmw, in a new console
};

SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};

test::RunOutcome runWindows(const std::vector<std::wstring>& args,
                            const WindowsSurroundings& surroundings = {}) {
  const HANDLE outFile = test::scratchFile();
  const HANDLE errFile = test::scratchFile();
  const HANDLE null = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherited, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  startup.hStdInput = surroundings.handlesGiven ? surroundings.input : null;
  startup.hStdOutput = surroundings.handlesGiven ? surroundings.output : outFile;
  startup.hStdError = surroundings.handlesGiven ? surroundings.error : errFile;
  const std::wstring program =
      surroundings.program.empty() ? wide(LZMW_BINARY) : surroundings.program;
  std::wstring line;
  appendQuoted(line, program);
  for (const std::wstring& arg : args) appendQuoted(line, arg);
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(
      program.c_str(), line.data(), nullptr, nullptr, TRUE,
      surroundings.program.empty() ? 0 : CREATE_NEW_CONSOLE, nullptr,
      surroundings.workingFolder.empty() ? nullptr : surroundings.workingFolder.c_str(), &startup,
      &process);
  CloseHandle(null);
  test::RunOutcome outcome{-1, 0, "", ""};
  if (started) {
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    outcome.exitStatus = static_cast<int>(status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  } else {
    ADD_FAILURE() << "cannot start " << utf8(program) << ": error " << GetLastError();
  }
  outcome.out = test::slurp(outFile);
  outcome.err = test::slurp(errFile);
  CloseHandle(outFile);
  CloseHandle(errFile);
  return outcome;
}

void expectStatistics(const std::string& out, const std::string& marks, int entries) {
  const std::regex shape(R"(\*{)" + std::to_string(marks.size()) +
                         R"(}Czas trwania obliczen: [0-9]+ ms\.\nLiczba elementow slownika: )" +
                         std::to_string(entries) + "\n");
  EXPECT_TRUE(std::regex_match(out, shape)) << out;
}

Bytes readWide(const std::wstring& name) { return test::readFile(fs::path(name)); }
void writeWide(const std::wstring& name, const Bytes& data) {
  test::writeFile(fs::path(name), data);
}
bool existsWide(const std::wstring& name) {
  return GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

class WindowsCli : public ::testing::Test {
 protected:
  void SetUp() override { folder = test::makeScratchFolder().wstring(); }
  void TearDown() override {
    std::error_code error;
    fs::remove_all(fs::path(folder), error);
  }

  std::wstring path(const std::wstring& name) const { return folder + L"\\" + name; }
  std::wstring file(const std::wstring& name, const Bytes& data) const {
    writeWide(path(name), data);
    return path(name);
  }
  // How a message shows a name of this folder.
  std::string shown(const std::string& name) const { return utf8(folder) + "\\" + name; }

  std::wstring folder;
};

// Text mode would turn each line end of the data into two bytes, and stop reading at the
// first Ctrl-Z; the reports too end their lines as on POSIX.
TEST_F(WindowsCli, BothFilesAndTheReportsAreBinary) {
  const Bytes data = test::bytesOf("line\r\nline\nlone\rcr \x1a after ctrl-z\r\n\r\n\x1a");
  const test::CodingResult packed = test::compressBytes(data);
  const test::RunOutcome c = runWindows({L"c", file(L"in", data), path(L"packed")});
  EXPECT_EQ(c.exitStatus, 0);
  EXPECT_EQ(c.err, "");
  expectStatistics(c.out, packed.marks, packed.stats.entryCount);
  EXPECT_EQ(readWide(path(L"packed")), packed.output);
  const test::RunOutcome d = runWindows({L"d", path(L"packed"), path(L"back")});
  EXPECT_EQ(d.exitStatus, 0);
  EXPECT_EQ(d.out, "*");
  EXPECT_EQ(readWide(path(L"back")), data);

  const test::RunOutcome usage = runWindows({L"c"});
  EXPECT_EQ(usage.exitStatus, 1);
  EXPECT_EQ(usage.err, "uzycie: lzmw c|d plik_wejsciowy plik_wyjsciowy\n");
  const test::RunOutcome damaged =
      runWindows({L"d", file(L"bad", {0x00, 0x61, 0x00, 0x62, 0x01, 0x01}), path(L"out")});
  EXPECT_EQ(damaged.exitStatus, 1);
  EXPECT_EQ(damaged.out, "*\n");
  EXPECT_EQ(damaged.err, "uszkodzony plik skompresowany " + shown("bad") + "\n");
  EXPECT_FALSE(existsWide(path(L"out")));
  // The null device keeps nothing: the marks stay where they would go.
  const test::RunOutcome discarded = runWindows({L"d", path(L"packed"), L"NUL"});
  EXPECT_EQ(discarded.exitStatus, 0);
  EXPECT_EQ(discarded.out, "*");
  EXPECT_EQ(discarded.err, "");
}

// Windows finds a file by names that differ in case, in the folder separator, by `..`, by a
// long-path prefix, by a short 8.3 name or from another working folder; a hard link is the
// same file under another name. All are the input.
TEST_F(WindowsCli, OutputThatIsTheInputByAnyWindowsNameIsRefused) {
  const Bytes data = test::bytesOf("precious data, precious data");
  const std::wstring in = file(L"precious input", data);
  fs::create_directory(fs::path(path(L"sub")));
  ASSERT_TRUE(CreateHardLinkW(path(L"hard").c_str(), in.c_str(), nullptr));
  std::wstring forward = in;
  for (wchar_t& c : forward) c = c == L'\\' ? L'/' : c;
  struct Case {
    std::wstring output;
    std::wstring workingFolder;
  };
  std::vector<Case> cases = {
      {in, L""},
      {path(L"PRECIOUS Input"), L""},
      {forward, L""},
      {path(L"sub\\..\\precious input"), L""},
      {L"\\\\?\\" + fs::absolute(fs::path(in)).wstring(), L""},
      {path(L"hard"), L""},
      {path(L"HARD"), L""},
      {L".\\PRECIOUS INPUT", folder},
  };
  wchar_t shortName[MAX_PATH];
  const DWORD length = GetShortPathNameW(in.c_str(), shortName, MAX_PATH);
  if (length > 0 && length < MAX_PATH && std::wstring(shortName) != in) {
    cases.push_back({shortName, L""});
  } else {
    std::cout << "no short names on this volume: that spelling is not tried\n";
  }
  for (const char* mode : {"c", "d"}) {
    for (const Case& c : cases) {
      const test::RunOutcome run =
          runWindows({wide(mode), in, c.output}, {.workingFolder = c.workingFolder});
      EXPECT_EQ(run.exitStatus, 1) << utf8(c.output);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "plik wyjsciowy jest plikiem wejsciowym: " + utf8(c.output) + "\n");
      EXPECT_EQ(readWide(in), data) << utf8(c.output);
      EXPECT_EQ(readWide(path(L"hard")), data);
    }
  }
}

// An existing output is truncated and written in place, as on POSIX: the same file, with its
// attributes and its other links; a new one is made, and a folder cannot be one.
TEST_F(WindowsCli, ExistingOutputIsWrittenInPlace) {
  const Bytes older = test::bytesOf("an older file, longer than what replaces it");
  const std::wstring in = file(L"in", test::bytesOf("abababab"));
  struct Case {
    const char* shape;
    DWORD attributes;  // 0: no output before the run
  };
  for (const Case& c : {Case{"new", 0}, Case{"plain", FILE_ATTRIBUTE_ARCHIVE},
                        Case{"hidden", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE}}) {
    DeleteFileW(path(L"link").c_str());
    SetFileAttributesW(path(L"out").c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path(L"out").c_str());
    if (c.attributes != 0) {
      file(L"out", older);
      ASSERT_TRUE(CreateHardLinkW(path(L"link").c_str(), path(L"out").c_str(), nullptr));
      ASSERT_TRUE(SetFileAttributesW(path(L"out").c_str(), c.attributes));
      if (GetFileAttributesW(path(L"out").c_str()) != c.attributes) {
        std::cout << c.shape << ": attributes not kept by this file system\n";
        continue;
      }
    }
    const test::RunOutcome run = runWindows({L"c", in, path(L"out")});
    EXPECT_EQ(run.exitStatus, 0) << c.shape << ": " << run.err;
    EXPECT_EQ(readWide(path(L"out")), kAbababStream) << c.shape;
    if (c.attributes != 0) {
      EXPECT_EQ(GetFileAttributesW(path(L"out").c_str()), c.attributes) << c.shape;
      EXPECT_EQ(readWide(path(L"link")), kAbababStream) << c.shape << ": not written in place";
    }
  }
  fs::create_directory(fs::path(path(L"folder")));
  const test::RunOutcome run = runWindows({L"c", in, path(L"folder")});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.err, "blad przy ladowaniu pliku " + shown("folder") + "\n");
}

// Names are taken in UTF-16, whatever the code page, and shown in messages as UTF-8 on a
// redirected standard error; a backslash is the folder separator there and is shown as it
// is, control characters (which no Windows file name holds) escaped as on POSIX.
TEST_F(WindowsCli, NamesOutsideAsciiWorkAndAreShownAsGiven) {
  struct Name {
    std::string raw;
    std::string shown;
  };
  const Name names[] = {
      {"plain name.txt", "plain name.txt"},
      {"\xc5\xbc\xc3\xb3\xc5\x82w \xe2\x80\x94 utf-8",
       "\xc5\xbc\xc3\xb3\xc5\x82w \xe2\x80\x94 utf-8"},
      {"\xce\xbb \xe6\x96\x87\xe4\xbb\xb6", "\xce\xbb \xe6\x96\x87\xe4\xbb\xb6"},
      {"\xf0\x9f\x90\xa2 past the BMP", "\xf0\x9f\x90\xa2 past the BMP"},
      {"c1 \xc2\x9b"
       "31m",
       "c1 \\302\\233"
       "31m"},
  };
  const Bytes data = test::textLike(1 << 14, 21);
  const Bytes packed = test::compressBytes(data).output;
  for (const Name& n : names) {
    const std::wstring raw = path(wide(n.raw));
    const std::wstring packedName = raw + L".lzmw";
    writeWide(raw, data);
    const test::RunOutcome c = runWindows({L"c", raw, packedName});
    EXPECT_EQ(c.exitStatus, 0) << n.shown << ": " << c.err;
    EXPECT_EQ(readWide(packedName), packed) << n.shown;
    fs::remove(fs::path(raw));
    const test::RunOutcome d = runWindows({L"d", packedName, raw});
    EXPECT_EQ(d.exitStatus, 0) << n.shown;
    EXPECT_EQ(readWide(raw), data) << n.shown;

    const test::RunOutcome missing = runWindows({L"c", raw + L" missing", path(L"out")});
    EXPECT_EQ(missing.exitStatus, 1);
    EXPECT_EQ(missing.err, "blad przy ladowaniu pliku " + shown(n.shown) + " missing\n");
    writeWide(raw, {0x01, 0x00});
    const test::RunOutcome damaged = runWindows({L"d", raw, path(L"out")});
    EXPECT_EQ(damaged.exitStatus, 1);
    EXPECT_EQ(damaged.err, "uszkodzony plik skompresowany " + shown(n.shown) + "\n");
    const test::RunOutcome same = runWindows({L"d", raw, raw});
    EXPECT_EQ(same.err, "plik wyjsciowy jest plikiem wejsciowym: " + shown(n.shown) + "\n");
  }
  // An argument may hold what no file name does.
  const test::RunOutcome control = runWindows({L"c", path(L"tab\there\x1b[2J"), path(L"out")});
  EXPECT_EQ(control.exitStatus, 1);
  EXPECT_EQ(control.err, "blad przy ladowaniu pliku " + shown("tab\\there\\033[2J") + "\n");
}

// A named pipe, fed by the test: a run reading it cannot end before the test lets it.
struct FedPipe {
  std::wstring name;
  HANDLE server;
};

FedPipe makePipe() {
  static int made = 0;
  FedPipe pipe{L"\\\\.\\pipe\\lzmw-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                   std::to_wstring(++made),
               nullptr};
  pipe.server = CreateNamedPipeW(pipe.name.c_str(), PIPE_ACCESS_OUTBOUND,
                                 PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  EXPECT_NE(pipe.server, INVALID_HANDLE_VALUE);
  return pipe;
}

void feed(const FedPipe& pipe, const Bytes& data) {
  for (std::size_t done = 0; done < data.size();) {
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(pipe.server, data.data() + done, static_cast<DWORD>(data.size() - done),
                          &written, nullptr));
    done += written;
  }
}

// More than the pipe holds: once this much is written, the run has read from it, so it is
// past opening both files.
constexpr std::size_t kPastAPipe = 1 << 18;

// A run that goes on while the test works beside it, its standard output and error captured.
struct StartedRun {
  PROCESS_INFORMATION process;
  HANDLE outFile;
  HANDLE errFile;
};

StartedRun startWindowsRun(const std::vector<std::wstring>& args) {
  StartedRun run{{}, test::scratchFile(), test::scratchFile()};
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = run.outFile;
  startup.hStdError = run.errFile;
  const std::wstring program = wide(LZMW_BINARY);
  std::wstring line;
  appendQuoted(line, program);
  for (const std::wstring& arg : args) appendQuoted(line, arg);
  EXPECT_TRUE(CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             nullptr, &startup, &run.process));
  return run;
}

test::RunOutcome finishWindowsRun(StartedRun& run) {
  WaitForSingleObject(run.process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(run.process.hProcess, &status);
  CloseHandle(run.process.hThread);
  CloseHandle(run.process.hProcess);
  test::RunOutcome outcome{static_cast<int>(status), 0, test::slurp(run.outFile),
                           test::slurp(run.errFile)};
  CloseHandle(run.outFile);
  CloseHandle(run.errFile);
  return outcome;
}

// A run whose input is a pipe the test feeds. Connecting returns once the run has opened it.
struct FedRun {
  FedPipe pipe;
  StartedRun run;
};

FedRun startFedRun(const std::wstring& mode, const std::wstring& output) {
  FedRun fed{makePipe(), {}};
  fed.run = startWindowsRun({mode, fed.pipe.name, output});
  ConnectNamedPipe(fed.pipe.server, nullptr);
  return fed;
}

test::RunOutcome endFedRun(FedRun& fed) {
  CloseHandle(fed.pipe.server);
  return finishWindowsRun(fed.run);
}

// The names of the output may be changed while the run goes on; a failure then removes the
// file the run truncated if its name still reaches it, and nothing else.
TEST_F(WindowsCli, FailureRemovesOnlyTheFileThisRunOpened) {
  const Bytes good = test::streamOf(std::vector<Code>(kPastAPipe / 2, 'a'));
  const Bytes older = test::bytesOf("an older file");
  const Bytes newer = test::bytesOf("a newer file");
  struct Case {
    const char* change;
    std::function<void()> arrange;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"none", [] {}, [&] { EXPECT_FALSE(existsWide(path(L"out"))) << "left after a failure"; }},
      {"output moved away, another file put in its place",
       [&] {
         file(L"newer", newer);
         ASSERT_TRUE(MoveFileExW(path(L"out").c_str(), path(L"moved").c_str(), 0));
         ASSERT_TRUE(MoveFileExW(path(L"newer").c_str(), path(L"out").c_str(), 0));
       },
       [&] {
         EXPECT_EQ(readWide(path(L"out")), newer) << "the file put there removed";
         EXPECT_TRUE(existsWide(path(L"moved"))) << "removed where it was moved to";
       }},
      {"output moved away",
       [&] { ASSERT_TRUE(MoveFileExW(path(L"out").c_str(), path(L"moved").c_str(), 0)); },
       [&] {
         EXPECT_FALSE(existsWide(path(L"out")));
         EXPECT_TRUE(existsWide(path(L"moved"))) << "removed where it was moved to";
       }},
  };
  for (const Case& c : cases) {
    for (const wchar_t* name : {L"out", L"newer", L"moved"}) DeleteFileW(path(name).c_str());
    file(L"out", older);
    FedRun fed = startFedRun(L"d", path(L"out"));
    feed(fed.pipe, good);
    c.arrange();
    feed(fed.pipe, {0x00});  // a lone last byte
    const test::RunOutcome run = endFedRun(fed);
    EXPECT_EQ(run.exitStatus, 1) << c.change;
    EXPECT_EQ(run.err, "uszkodzony plik skompresowany " + utf8(fed.pipe.name) + "\n") << c.change;
    c.check();
  }
}

// Opening a named pipe takes the instance its server waits with, so the output's name is
// opened once, for writing, and never to see what it is.
TEST_F(WindowsCli, OutputToANamedPipeReachesItsReader) {
  const Bytes data = test::textLike(kPastAPipe, 8);
  const test::CodingResult packed = test::compressBytes(data);
  const std::wstring name = L"\\\\.\\pipe\\lzmw-test-out-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND,
                                         PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  StartedRun started = startWindowsRun({L"c", file(L"in", data), name});
  ConnectNamedPipe(server, nullptr);
  Bytes received;
  unsigned char block[4096];
  for (DWORD n; ReadFile(server, block, sizeof block, &n, nullptr) && n > 0;) {
    received.insert(received.end(), block, block + n);
  }
  CloseHandle(server);
  const test::RunOutcome run = finishWindowsRun(started);
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.err, "");
  expectStatistics(run.out, packed.marks, packed.stats.entryCount);
  EXPECT_TRUE(received == packed.output);
}

// Ctrl-C and Ctrl-Break end a run as they end any console program, with its output removed
// first; a Ctrl-C that the run was started ignoring stays ignored. Sent in a console of their
// own, that no other process of the suite shares.
TEST_F(WindowsCli, ConsoleEventsRemoveTheOutput) {
  const Bytes data = test::textLike(2 * kPastAPipe, 5);
  const std::wstring in = file(L"in", data);
  const test::CodingResult packed = test::compressBytes(data);
  struct Case {
    const wchar_t* event;
    int exitStatus;
    bool removed;
  };
  for (const Case& c : {Case{L"c", kEndedByConsoleEvent, true},
                        Case{L"break", kEndedByConsoleEvent, true}, Case{L"c-ignored", 0, false}}) {
    file(L"out", test::bytesOf("an older file"));
    const test::RunOutcome run = runWindows({c.event, in, wide(LZMW_BINARY), L"c", path(L"out")},
                                            {.program = wide(LZMW_CONSOLE_EVENT)});
    if (run.exitStatus == 125) {
      std::cout << utf8(c.event) << ": this system cannot send that event to a console\n";
      continue;
    }
    EXPECT_EQ(run.exitStatus, c.exitStatus) << utf8(c.event) << ": " << run.err;
    EXPECT_EQ(existsWide(path(L"out")), !c.removed) << utf8(c.event);
    if (!c.removed) {
      EXPECT_TRUE(readWide(path(L"out")) == packed.output) << utf8(c.event);
    }
  }
}

// Standard output may already be open on OUTPUT, set up by the shell (`>> LOG`). That file is
// written through standard output as it was set up, never truncated, and as the run did not
// create it, never removed. A standard output open only for reading cannot take the data.
TEST_F(WindowsCli, OutputThatIsStandardOutputIsWrittenAsTheShellOpenedIt) {
  const Bytes before = test::bytesOf("earlier lines\n");
  const Bytes stream = test::compressBytes(test::bytesOf("abababab")).output;
  const std::wstring in = file(L"in", test::bytesOf("abababab"));
  const std::wstring bad = file(L"bad", {0x00, 0x61, 0x00, 0x62, 0x01, 0x01});
  const std::wstring log = path(L"log");
  const auto joined = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* shape;
    std::wstring mode;
    std::wstring input;
    std::wstring output;
    DWORD access;  // how the shell opened the log as standard output
    bool atEnd;    // and moved to its end
    Bytes expected;
    int exitStatus;
    std::string err;  // "" for the statistics
  };
  const Case cases[] = {
      {"c IN LOG >> LOG", L"c", in, log, GENERIC_WRITE, true, joined(before, stream), 0, ""},
      {"c IN log >> LOG, appending only", L"c", in, path(L"LOG"), FILE_APPEND_DATA | SYNCHRONIZE,
       false, joined(before, stream), 0, ""},
      {"d BAD LOG >> LOG", L"d", bad, log, GENERIC_WRITE, true, before, 1,
       "*\nuszkodzony plik skompresowany " + utf8(bad) + "\n"},
      {"c IN LOG 1< LOG", L"c", in, log, GENERIC_READ, false, before, 1,
       "blad przy ladowaniu pliku " + utf8(log) + "\n"},
  };
  for (const Case& c : cases) {
    writeWide(log, before);
    const HANDLE shellsLog =
        CreateFileW(log.c_str(), c.access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    &inherited, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(shellsLog, INVALID_HANDLE_VALUE);
    if (c.atEnd) SetFilePointer(shellsLog, 0, nullptr, FILE_END);
    const HANDLE errFile = test::scratchFile();
    const test::RunOutcome run = runWindows(
        {c.mode, c.input, c.output}, {.handlesGiven = true, .output = shellsLog, .error = errFile});
    CloseHandle(shellsLog);
    const std::string err = test::slurp(errFile);
    CloseHandle(errFile);
    EXPECT_EQ(run.exitStatus, c.exitStatus) << c.shape;
    if (c.err.empty()) {
      expectStatistics(err, "*", 260);
    } else {
      EXPECT_EQ(err, c.err) << c.shape;
    }
    ASSERT_TRUE(existsWide(log)) << c.shape << ": removed";
    Bytes after = readWide(log);
    if (c.exitStatus != 0 && after.size() > c.expected.size()) after.resize(c.expected.size());
    EXPECT_EQ(after, c.expected) << c.shape;
  }
}

// A service or a detached process may be started with no standard handles at all, or with
// stale ones: the run goes on without its reports and the data stays pure.
TEST_F(WindowsCli, MissingStandardHandlesKeepTheDataPure) {
  const Bytes data = test::textLike(1 << 16, 3);
  const Bytes stream = test::compressBytes(data).output;
  struct Case {
    const char* shape;
    HANDLE handle;
  };
  for (const Case& c : {Case{"null", nullptr}, Case{"invalid", INVALID_HANDLE_VALUE},
                        Case{"stale", reinterpret_cast<HANDLE>(std::intptr_t{0x7ff0})}}) {
    for (const auto& [mode, input, output] :
         {std::tuple{L"c", data, stream}, std::tuple{L"d", stream, data}}) {
      DeleteFileW(path(L"out").c_str());
      const test::RunOutcome run = runWindows(
          {mode, file(L"in", input), path(L"out")},
          {.handlesGiven = true, .input = c.handle, .output = c.handle, .error = c.handle});
      EXPECT_EQ(run.exitStatus, 0) << c.shape << " " << utf8(mode);
      EXPECT_TRUE(readWide(path(L"out")) == output) << c.shape << " " << utf8(mode);
    }
  }
}

}  // namespace
}  // namespace lzmw
