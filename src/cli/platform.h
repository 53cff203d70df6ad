// What only the host's system can answer for a run on two named files. The run itself
// (file_run.cpp) is the same on every host; each family of systems answers these in a file
// of its own: platform_posix.cpp, platform_windows.cpp.
//
// Names are text in the bytes the run passes around: on POSIX the bytes given, on Windows
// the UTF-8 of the UTF-16 names the system gives (lone surrogates kept as their three-byte
// forms, so that every name comes back as it was).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace lzmw::platform {

// The program's arguments as names, its own name first.
std::vector<std::string> commandArguments(int argc, char** argv);

// The device that keeps nothing, as a failure to open it names it.
extern const char kNullDevice[];

// Gives each standard stream that has no file the null device, so that no file of the run
// can take its place and every report has somewhere to go; reports are written in binary, as
// the same bytes on every host. False when the null device cannot be opened.
bool makeStandardStreamsSafe();

// From here on, every signal or console event that ends the process from outside first
// removes the guarded output (as removeOutput does), then ends the process as it would have.
void catchEndingSignals();

// Makes the pages of [start, start + bytes) present and writable where one call does that for
// less than their faults would cost; elsewhere, or on failure, nothing (they fault as usual).
void readyPages(void* start, std::size_t bytes);
// Asks for [start, start + bytes), whole large pages not yet touched, to be mapped in large
// pages where the host does that; elsewhere nothing.
void preferLargePages(void* start, std::size_t bytes);

// For binary reading; null when it cannot be opened.
std::FILE* openInput(const char* path);
// False for a folder, or for a file whose kind the system cannot tell: nothing to read.
bool isReadableKind(std::FILE* in);

// The size of a regular file; -1 for anything else (a pipe, a device), whose size says
// nothing of what it will give.
std::int64_t regularFileSize(std::FILE* in);

// What the output's name leads to before anything is opened by it.
struct OutputName {
  bool isInput;           // the input itself, by this or any other name
  bool isStandardOutput;  // the file standard output is already open on
};
OutputName examineOutputName(const char* outPath, std::FILE* in);

// Creates or truncates the output for binary writing, a new file getting its permissions as
// the host gives them from the input. A regular file is guarded from the moment it is
// truncated: a failure, or an ending signal, removes it. Null when it cannot be opened.
std::FILE* openOutput(const char* outPath, std::FILE* in);
// The file standard output is open on, written through standard output as it was opened;
// never guarded. Null when standard output cannot be written.
std::FILE* shareStandardOutput();

// Removes the guarded output if the name it was opened by (for a link, the target it led
// to) still names the file this run opened; nothing is guarded after.
void removeOutput();
// The run is done: the output stays, whatever ends the process.
void keepOutput();

// Whether writes into `a` land in the file `b` is open on. The null device keeps nothing
// and is no one's file.
bool sameFile(std::FILE* a, std::FILE* b);

// Whether a backslash in a name separates folders (and so is shown as it is).
extern const bool kBackslashSeparatesFolders;
// One whole report line onto standard error, at once, in the form its reader takes.
void writeToStandardError(const std::string& line);

}  // namespace lzmw::platform
