// Preloaded into lzmw by a command-line test: open of the path named by
// LZMW_TEST_FAILING_OPEN fails with EACCES, as where a sandbox has no such device. The C
// library opens its own files without calling open, so only the program's calls fail.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

bool refused(const char* path) {
  const char* failing = std::getenv("LZMW_TEST_FAILING_OPEN");
  return failing != nullptr && path != nullptr && std::strcmp(path, failing) == 0;
}

bool takesMode(int flags) {
#if defined(O_TMPFILE)
  if ((flags & O_TMPFILE) == O_TMPFILE) return true;
#endif
  return (flags & O_CREAT) != 0;
}

using OpenFunction = int (*)(const char*, int, ...);

int openOrRefuse(const char* name, const char* path, int flags, std::va_list arguments) {
  const mode_t mode = takesMode(flags) ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
  if (refused(path)) {
    errno = EACCES;
    return -1;
  }
  const auto real = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, name));
  return real(path, flags, mode);
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  std::va_list arguments;
  va_start(arguments, flags);
  const int result = openOrRefuse("open", path, flags, arguments);
  va_end(arguments);
  return result;
}

#if defined(__GLIBC__)
// Where files are opened with 64-bit offsets by another name.
extern "C" int open64(const char* path, int flags, ...) {
  std::va_list arguments;
  va_start(arguments, flags);
  const int result = openOrRefuse("open64", path, flags, arguments);
  va_end(arguments);
  return result;
}
#endif
