// Started by cli_windows_test.cpp in a console of its own, so that a console event reaches
// no process but this one and the run it starts:
//
//   lzmw_console_event EVENT DATA LZMW MODE OUTPUT
//
// runs `LZMW MODE PIPE OUTPUT` on its standard handles, PIPE a named pipe fed with the file
// DATA: the first 256 KiB, more than the pipe holds, so that the run has opened both files;
// then EVENT (c, break, or c-ignored: Ctrl-C with the run started ignoring it) is sent to
// the console; then the rest, if the run is still there to read it. Exits with the run's
// status, or 125 when the event cannot be sent here.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr DWORD kCannotSend = 125;
constexpr std::size_t kFirstPart = 1 << 18;

HANDLE dispatched = nullptr;

// Ctrl-C and Ctrl-Break reach this process too: it marks that they have been given out, and
// carries on.
BOOL WINAPI onEvent(DWORD) {
  SetEvent(dispatched);
  return TRUE;
}

std::wstring quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

bool feed(HANDLE pipe, const std::vector<char>& data, std::size_t from, std::size_t to) {
  for (std::size_t done = from; done < to;) {
    DWORD written = 0;
    if (!WriteFile(pipe, data.data() + done, static_cast<DWORD>(to - done), &written, nullptr)) {
      return false;
    }
    done += written;
  }
  return true;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr || count != 6) {
    std::fputs("usage: lzmw_console_event c|break|c-ignored DATA LZMW MODE OUTPUT\n", stderr);
    return 2;
  }
  const std::wstring event = args[1];
  std::ifstream file(args[2], std::ios::binary);
  const std::vector<char> data{std::istreambuf_iterator<char>(file),
                               std::istreambuf_iterator<char>()};
  const std::wstring pipeName =
      L"\\\\.\\pipe\\lzmw-console-event-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE pipe = CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_OUTBOUND,
                                       PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE || data.size() < kFirstPart) return 2;
  dispatched = CreateEventW(nullptr, TRUE, FALSE, nullptr);

  // Ignoring Ctrl-C is handed on to the processes started after it.
  if (event == L"c-ignored") SetConsoleCtrlHandler(nullptr, TRUE);
  std::wstring line = quoted(args[3]) + L" " + args[4] + L" " + pipeName + L" " + quoted(args[5]);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION run{};
  if (!CreateProcessW(args[3], line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &run)) {
    return 2;
  }
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(onEvent, TRUE);
  ConnectNamedPipe(pipe, nullptr);
  if (!feed(pipe, data, 0, kFirstPart)) return 2;

  const DWORD sent = event == L"break" ? CTRL_BREAK_EVENT : CTRL_C_EVENT;
  if (!GenerateConsoleCtrlEvent(sent, 0)) {
    TerminateProcess(run.hProcess, kCannotSend);
    return kCannotSend;
  }
  // Given out to every process of the console in one pass; the run's handler may take a
  // moment more to end it. A run that ignores the event reads on, and is given the rest once
  // it has had time to show that it does; one that does not end is given it too, and so shows
  // that it was not ended. The bounds only keep a broken run from hanging the suite.
  WaitForSingleObject(dispatched, 30000);
  const DWORD bound = event == L"c-ignored" ? 1000 : 30000;
  if (WaitForSingleObject(run.hProcess, bound) == WAIT_TIMEOUT) {
    feed(pipe, data, kFirstPart, data.size());
    CloseHandle(pipe);
    WaitForSingleObject(run.hProcess, INFINITE);
  }
  DWORD status = 0;
  GetExitCodeProcess(run.hProcess, &status);
  return static_cast<int>(status);
}
