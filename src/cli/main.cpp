#include <cstdio>
#include <cstring>

#include "cli/file_run.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("uzycie: lzmw c|d plik_wejsciowy plik_wyjsciowy\n", stderr);
    return 1;
  }
  if (std::strcmp(argv[1], "c") == 0) return lzmw::compressFile(argv[2], argv[3]);
  if (std::strcmp(argv[1], "d") == 0) return lzmw::decompressFile(argv[2], argv[3]);
  return 0;
}
