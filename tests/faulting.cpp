// Preloaded into lzmw by a command-line test: the first flush of standard output, which the
// first progress mark makes once both files are open, faults for real in the way that
// LZMW_TEST_FAULT names, as a fault of the run's own code would.
#include <dlfcn.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void fault(const char* kind) {
  if (std::strcmp(kind, "segv") == 0) {
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // As AddressSanitizer shows the address of a fault.
    std::fprintf(stderr, "fault at 0x%012zx\n", reinterpret_cast<std::size_t>(page));
    *static_cast<volatile char*>(page) = 1;
  } else if (std::strcmp(kind, "bus") == 0) {
    // A page past the end of an empty file.
    std::FILE* empty = std::tmpfile();
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fileno(empty), 0);
    static_cast<void>(*static_cast<volatile char*>(page));
  } else if (std::strcmp(kind, "abort") == 0) {
    std::abort();
#if defined(__x86_64__) || defined(__i386__)
  } else if (std::strcmp(kind, "ill") == 0) {
    asm volatile("ud2");
  } else if (std::strcmp(kind, "trap") == 0) {
    asm volatile("int3");
  } else if (std::strcmp(kind, "fpe") == 0) {
    // In machine code, where no sanitizer checks the division.
    asm volatile("xorl %%ecx, %%ecx\n\tmovl $1, %%eax\n\tcltd\n\tidivl %%ecx" ::
                     : "eax", "ecx", "edx", "cc");
#endif
  }
}

}  // namespace

extern "C" int fflush(std::FILE* stream) {
  static const auto realFflush = reinterpret_cast<int (*)(std::FILE*)>(dlsym(RTLD_NEXT, "fflush"));
  const char* kind = std::getenv("LZMW_TEST_FAULT");
  if (kind != nullptr && stream == stdout) fault(kind);
  return realFflush(stream);
}
