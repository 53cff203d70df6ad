// Preloaded into lzmw by a command-line test: fclose of the file named by
// LZMW_TEST_FAILING_CLOSE closes it and then reports EIO, as a file system that writes back
// only at close reports a lost write. The C library closes the descriptor inside fclose
// without calling close, so fclose is where the failure has to be made.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

extern "C" int fclose(std::FILE* stream) {
  static const auto realFclose = reinterpret_cast<int (*)(std::FILE*)>(dlsym(RTLD_NEXT, "fclose"));
  const char* failing = std::getenv("LZMW_TEST_FAILING_CLOSE");
  struct stat streamInfo {};
  struct stat pathInfo {};
  const bool fails = failing != nullptr && fstat(fileno(stream), &streamInfo) == 0 &&
                     S_ISREG(streamInfo.st_mode) && stat(failing, &pathInfo) == 0 &&
                     streamInfo.st_dev == pathInfo.st_dev && streamInfo.st_ino == pathInfo.st_ino;
  const int result = realFclose(stream);
  if (!fails || result != 0) return result;
  errno = EIO;
  return EOF;
}
