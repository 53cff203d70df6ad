// One coding run on a pair of named files, with every console report of the tool.
#pragma once

#include <cstdio>

namespace lzmw {

// Opens the input for binary reading and then the output for binary writing; a new output
// gets no permission the input lacks (on POSIX; Windows gives it the folder's), and an output
// that is the file standard output is open on is written through standard output as it was
// opened, never truncated. Does not return when either cannot be opened, when the input is a
// directory, or when the output is the input itself (which is then left untouched).
void openFiles(const char* inPath, const char* outPath, std::FILE*& in, std::FILE*& out);

// Each returns the process exit status.
int compressFile(const char* inPath, const char* outPath);
int decompressFile(const char* inPath, const char* outPath);

}  // namespace lzmw
