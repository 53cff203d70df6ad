/*
 * Turns the command line into one compression or decompression run, whose status becomes the
 * process's own.
 */
#include <string>
#include <vector>

#include "cli/file_run.h"
#include "cli/platform.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args = lzmw::platform::commandArguments(argc, argv);
  // The program's own name counts as one, so three operands make 4; extra ones are ignored.
  if (args.size() < 4) {
    lzmw::platform::writeToStandardError("uzycie: lzmw c|d plik_wejsciowy plik_wyjsciowy\n");
    return 1;
  }
  if (args[1] == "c") return lzmw::compressFile(args[2].c_str(), args[3].c_str());
  if (args[1] == "d") return lzmw::decompressFile(args[2].c_str(), args[3].c_str());
  return 0;
}
