// The platform's answers on Windows. Names are UTF-16 there and files are opened through the
// wide API; the C library's streams are laid over the system's handles, in binary mode.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "cli/platform.h"

namespace lzmw::platform {

namespace {

// UTF-16 as UTF-8, a lone surrogate kept in its three-byte form: every name the system gives
// comes back to it as it was, spellable or not.
std::string narrowOf(const wchar_t* text, std::size_t length) {
  std::string bytes;
  for (std::size_t i = 0; i < length; ++i) {
    std::uint32_t point = static_cast<std::uint16_t>(text[i]);
    const std::uint32_t next = i + 1 < length ? static_cast<std::uint16_t>(text[i + 1]) : 0;
    if (point >= 0xD800 && point <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      point = 0x10000 + ((point - 0xD800) << 10) + (next - 0xDC00);
      ++i;
    }
    const auto put = [&bytes](std::uint32_t byte) { bytes += static_cast<char>(byte); };
    if (point < 0x80) {
      put(point);
    } else if (point < 0x800) {
      put(0xC0 | point >> 6);
      put(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
      put(0xE0 | point >> 12);
      put(0x80 | ((point >> 6) & 0x3F));
      put(0x80 | (point & 0x3F));
    } else {
      put(0xF0 | point >> 18);
      put(0x80 | ((point >> 12) & 0x3F));
      put(0x80 | ((point >> 6) & 0x3F));
      put(0x80 | (point & 0x3F));
    }
  }
  return bytes;
}

// The way back; a byte that starts no sequence (narrowOf makes none) reads as U+FFFD.
std::wstring wideOf(const char* text) {
  std::wstring wide;
  const auto* at = reinterpret_cast<const unsigned char*>(text);
  while (*at != 0) {
    const int length = *at < 0x80   ? 1
                       : *at < 0xC2 ? 0
                       : *at < 0xE0 ? 2
                       : *at < 0xF0 ? 3
                       : *at < 0xF5 ? 4
                                    : 0;
    std::uint32_t point = length == 1 ? *at : *at & (0x7F >> length);
    int taken = 1;
    for (; taken < length && (at[taken] & 0xC0) == 0x80; ++taken)
      point = point << 6 | (at[taken] & 0x3F);
    if (length == 0 || taken < length) {
      wide += L'\xFFFD';
      at += taken;
      continue;
    }
    if (point >= 0x10000) {
      wide += static_cast<wchar_t>(0xD800 + ((point - 0x10000) >> 10));
      wide += static_cast<wchar_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
    } else {
      wide += static_cast<wchar_t>(point);
    }
    at += length;
  }
  return wide;
}

HANDLE handleOf(std::FILE* stream) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

// A stream of the C library over `file`, which it then owns; null (the handle closed) when
// none can be made.
std::FILE* streamOver(HANDLE file, int access, const char* mode) {
  const int descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), access | _O_BINARY);
  if (descriptor < 0) {
    CloseHandle(file);
    return nullptr;
  }
  std::FILE* stream = _fdopen(descriptor, mode);
  if (stream == nullptr) _close(descriptor);
  return stream;
}

// Sharing everything, as POSIX files are shared: others may read, write, rename or remove
// the files of a run while it goes on.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A file is the same file, by whatever name, when its volume and its index on that volume
// are: the identity that POSIX gives as device and inode. Only files on a disk have one.
struct FileIdentity {
  std::uint64_t volume;
  unsigned char index[16];
};

bool queryIdentity(HANDLE file, FileIdentity& identity) {
  identity = {};
  // ReFS numbers its files in 128 bits, of which the older call gives only 64.
  FILE_ID_INFO wide{};
  if (GetFileInformationByHandleEx(file, FileIdInfo, &wide, sizeof wide)) {
    identity.volume = wide.VolumeSerialNumber;
    std::memcpy(identity.index, wide.FileId.Identifier, sizeof identity.index);
    return true;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return false;
  identity.volume = info.dwVolumeSerialNumber;
  const std::uint64_t index = std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
  std::memcpy(identity.index, &index, sizeof index);
  return true;
}

bool identityOf(HANDLE file, FileIdentity& identity) {
  if (file == nullptr || file == INVALID_HANDLE_VALUE || GetFileType(file) != FILE_TYPE_DISK) {
    return false;
  }
  if (queryIdentity(file, identity)) return true;
  // A handle opened only for writing (as a shell opens standard output) may not read the
  // file's attributes: the same file, opened again for that alone, may.
  const HANDLE again = ReOpenFile(file, FILE_READ_ATTRIBUTES, kShareAll, 0);
  if (again == INVALID_HANDLE_VALUE) return false;
  const bool known = queryIdentity(again, identity);
  CloseHandle(again);
  return known;
}

bool sameIdentity(const FileIdentity& a, const FileIdentity& b) {
  return a.volume == b.volume && std::memcmp(a.index, b.index, sizeof a.index) == 0;
}

bool sameFile(HANDLE a, HANDLE b) {
  FileIdentity first{};
  FileIdentity second{};
  return identityOf(a, first) && identityOf(b, second) && sameIdentity(first, second);
}

bool isFolder(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(file, &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Opening a named pipe connects to it, taking the instance its server waits with: a pipe is
// only ever opened once, as the output. Any spelling of the pipes' folder is made whole first.
bool isPipeName(const std::wstring& name) {
  std::wstring full(GetFullPathNameW(name.c_str(), 0, nullptr, nullptr), L'\0');
  if (full.empty() ||
      GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr) == 0) {
    full = name;
  }
  return _wcsnicmp(full.c_str(), L"\\\\.\\pipe\\", 9) == 0 ||
         _wcsnicmp(full.c_str(), L"\\\\?\\pipe\\", 9) == 0;
}

// The output this run created or truncated, by the full path of the file it reached (for a
// link, of the target) and that file's identity, while removing it on a failure is right:
// only a file on a disk, and only until the run has finished. No folder on that path can be
// renamed while the run holds the file open, so the path keeps naming that place. The lock
// is taken by the console event handler, which runs on a thread of its own.
struct RemovableOutput {
  std::wstring path;
  FileIdentity identity;
};
RemovableOutput removable{};
bool outputRemovable = false;
SRWLOCK removableLock = SRWLOCK_INIT;

// What is at that path now is opened itself, not followed if it is a link, and held so that
// no other process can rename or remove it until it is marked for removal.
void removeIfStillOurs() {
  const HANDLE entry = CreateFileW(removable.path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (entry == INVALID_HANDLE_VALUE) return;
  BY_HANDLE_FILE_INFORMATION info{};
  FileIdentity now{};
  if (GetFileInformationByHandle(entry, &info) &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
      identityOf(entry, now) && sameIdentity(now, removable.identity)) {
    // Removed as the last handle on it closes: this one, unless the run's own is still open
    // (when the process is being ended).
    FILE_DISPOSITION_INFO removal{TRUE};
    SetFileInformationByHandle(entry, FileDispositionInfo, &removal, sizeof removal);
  }
  CloseHandle(entry);
}

// Called with the lock held.
void guardOutput(HANDLE file, const std::wstring& name) {
  FileIdentity identity{};
  if (!identityOf(file, identity) || isFolder(file)) return;
  std::wstring path(MAX_PATH, L'\0');
  constexpr DWORD kFinalPath = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  DWORD length = GetFinalPathNameByHandleW(file, path.data(), MAX_PATH, kFinalPath);
  if (length >= MAX_PATH) {
    path.resize(length);
    length = GetFinalPathNameByHandleW(file, path.data(), length, kFinalPath);
  }
  if (length == 0 || length >= path.size()) {
    // A file system that gives no path from a handle: the name as given, made whole.
    length = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    path.resize(length);
    length = length == 0 ? 0 : GetFullPathNameW(name.c_str(), length, path.data(), nullptr);
    if (length == 0 || length >= path.size()) return;
  }
  path.resize(length);
  removable = {path, identity};
  outputRemovable = true;
}

// Ctrl-C, Ctrl-Break, the console's window closed, and for a service the user's logoff and
// the system's shutdown: each ends the process by default, with this status. A Ctrl-C that
// the caller made the process ignore never reaches here. The handler runs on a thread of its
// own while the run goes on: it keeps the lock, so that nothing of the run is opened,
// written into the removed file or reported after it, and ends the process itself.
BOOL WINAPI onConsoleEvent(DWORD) {
  AcquireSRWLockExclusive(&removableLock);
  if (outputRemovable) removeIfStillOurs();
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

bool usable(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  SetLastError(NO_ERROR);
  return GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

}  // namespace

// The C library's narrow arguments are in the ANSI code page, which cannot spell most
// names: the command line is read as the system keeps it, in UTF-16, and split as the C
// library splits it.
std::vector<std::string> commandArguments(int, char**) {
  const wchar_t* at = GetCommandLineW();
  std::vector<std::string> args;
  std::wstring arg;
  const auto blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };
  // The program's own name: up to a blank outside quotes, with no escapes.
  for (bool quoted = false; *at != 0 && (quoted || !blank(*at)); ++at) {
    if (*at == L'"') {
      quoted = !quoted;
    } else {
      arg += *at;
    }
  }
  args.push_back(narrowOf(arg.data(), arg.size()));
  for (;;) {
    while (blank(*at)) ++at;
    if (*at == 0) break;
    arg.clear();
    // Backslashes are themselves but before a quote, where each pair gives one and an odd
    // one makes the quote plain; a doubled quote inside quotes is one plain quote.
    for (bool quoted = false; *at != 0 && (quoted || !blank(*at));) {
      if (*at == L'\\') {
        std::size_t backslashes = 0;
        for (; *at == L'\\'; ++at) ++backslashes;
        if (*at != L'"') {
          arg.append(backslashes, L'\\');
          continue;
        }
        arg.append(backslashes / 2, L'\\');
        if (backslashes % 2 == 1) {
          arg += *at++;
          continue;
        }
      }
      if (*at == L'"') {
        if (quoted && at[1] == L'"') {
          arg += L'"';
          at += 2;
        } else {
          quoted = !quoted;
          ++at;
        }
        continue;
      }
      arg += *at++;
    }
    args.push_back(narrowOf(arg.data(), arg.size()));
  }
  return args;
}

const char kNullDevice[] = "NUL";

// Windows keeps the C library's three standard descriptors taken even when they have no
// handle, so no file of the run can take their place; but a missing or stale standard
// handle leaves the reports nowhere, and a stale one may come to name a file the run opens.
// Each is given the null device. Binary mode: the reports end their lines as they do on
// POSIX, byte for byte.
bool makeStandardStreamsSafe() {
  constexpr DWORD kStandard[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    const bool reading = descriptor == 0;
    if (!usable(GetStdHandle(kStandard[descriptor])) ||
        !usable(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)))) {
      const HANDLE null =
          CreateFileW(L"NUL", reading ? GENERIC_READ : GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
      if (null == INVALID_HANDLE_VALUE) return false;
      const int opened =
          _open_osfhandle(reinterpret_cast<std::intptr_t>(null), reading ? _O_RDONLY : _O_WRONLY);
      if (opened < 0) {
        CloseHandle(null);
        return false;
      }
      if (opened != descriptor) {
        if (_dup2(opened, descriptor) != 0) return false;
        _close(opened);
      }
      SetStdHandle(kStandard[descriptor], reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)));
    }
    _setmode(descriptor, _O_BINARY);
  }
  return true;
}

void catchEndingSignals() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

// Left to the faults.
void readyPages(void*, std::size_t) {}

void preferLargePages(void*, std::size_t) {}

// Folders open too, so that one is reported as a file that cannot be read, as on POSIX.
std::FILE* openInput(const char* path) {
  const HANDLE file =
      CreateFileW(wideOf(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  return file == INVALID_HANDLE_VALUE ? nullptr : streamOver(file, _O_RDONLY, "rb");
}

bool isReadableKind(std::FILE* in) {
  const HANDLE file = handleOf(in);
  if (!usable(file)) return false;
  return GetFileType(file) != FILE_TYPE_DISK || !isFolder(file);
}

std::int64_t regularFileSize(std::FILE* in) {
  const HANDLE file = handleOf(in);
  LARGE_INTEGER size{};
  if (!usable(file) || GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size)) {
    return -1;
  }
  return static_cast<std::int64_t>(size.QuadPart);
}

// By identity, so that another spelling, a case-folded one, a short name, a hard link or a
// link to the input are all the input.
OutputName examineOutputName(const char* outPath, std::FILE* in) {
  const std::wstring name = wideOf(outPath);
  if (isPipeName(name)) return {false, false};
  const HANDLE file = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {false, false};
  const OutputName examined = {sameFile(file, handleOf(in)),
                               sameFile(file, GetStdHandle(STD_OUTPUT_HANDLE))};
  CloseHandle(file);
  return examined;
}

// Windows files have no permission bits: a new output gets the access list its folder hands
// on to new files, as every file made there does, and the input has no say. An existing file
// is opened and then truncated, as POSIX does, keeping its attributes, access list and
// streams (creating it anew would drop them, and would refuse a hidden file). A file that
// cannot be truncated is left as it was.
std::FILE* openOutput(const char* outPath, std::FILE*) {
  const std::wstring name = wideOf(outPath);
  AcquireSRWLockExclusive(&removableLock);
  // Reading its attributes too, so that it can be guarded.
  HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE && GetFileType(file) == FILE_TYPE_DISK && !SetEndOfFile(file)) {
    CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
  }
  if (file != INVALID_HANDLE_VALUE) guardOutput(file, name);
  ReleaseSRWLockExclusive(&removableLock);
  return file == INVALID_HANDLE_VALUE ? nullptr : streamOver(file, _O_WRONLY, "wb");
}

// Through a handle of its own on what the shell set up: it shares the shell's file position,
// so an append stays an append. Windows makes no stream fail for a handle open only for
// reading, so an empty write asks whether it may be written.
std::FILE* shareStandardOutput() {
  HANDLE shared = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_OUTPUT_HANDLE), GetCurrentProcess(),
                       &shared, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  DWORD written = 0;
  if (!WriteFile(shared, "", 0, &written, nullptr)) {
    CloseHandle(shared);
    return nullptr;
  }
  return streamOver(shared, _O_WRONLY, "wb");
}

void removeOutput() {
  AcquireSRWLockExclusive(&removableLock);
  if (outputRemovable) removeIfStillOurs();
  outputRemovable = false;
  ReleaseSRWLockExclusive(&removableLock);
}

void keepOutput() {
  AcquireSRWLockExclusive(&removableLock);
  outputRemovable = false;
  ReleaseSRWLockExclusive(&removableLock);
}

// Only files on a disk have an identity: the null device, a console or a pipe is never
// taken for the data's file.
bool sameFile(std::FILE* a, std::FILE* b) { return sameFile(handleOf(a), handleOf(b)); }

const bool kBackslashSeparatesFolders = true;

// A console is given the line's characters, which it shows whatever its code page; anything
// else is given its bytes, UTF-8, as they are.
void writeToStandardError(const std::string& line) {
  const HANDLE error = handleOf(stderr);
  DWORD mode = 0;
  if (GetConsoleMode(error, &mode)) {
    const std::wstring text = wideOf(line.c_str());
    DWORD written = 0;
    if (WriteConsoleW(error, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
      return;
    }
  }
  for (std::size_t done = 0; done < line.size();) {
    DWORD written = 0;
    if (!WriteFile(error, line.data() + done, static_cast<DWORD>(line.size() - done), &written,
                   nullptr) ||
        written == 0) {
      return;
    }
    done += written;
  }
}

}  // namespace lzmw::platform
