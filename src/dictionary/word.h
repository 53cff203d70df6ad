// The one place where the byte order of a word loaded from bytes is fixed: little-endian on
// every host, so that byte i of the data is bits 8i to 8i+7 of the word. Labels, masks and
// hashes built from such words, and the count of equal leading bytes, then mean the same
// bytes whatever the host, and so do the compressed files that depend on them.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace lzmw {

// Reverses the bytes of a word where the host is big-endian: both ways between memory
// and the order above.
inline std::uint64_t littleEndian(std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::big) {
    word = (word & 0x00000000FFFFFFFFull) << 32 | (word & 0xFFFFFFFF00000000ull) >> 32;
    word = (word & 0x0000FFFF0000FFFFull) << 16 | (word & 0xFFFF0000FFFF0000ull) >> 16;
    word = (word & 0x00FF00FF00FF00FFull) << 8 | (word & 0xFF00FF00FF00FF00ull) >> 8;
  }
  return word;
}

inline std::uint64_t loadWord(const unsigned char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return littleEndian(word);
}

inline void storeWord(unsigned char* bytes, std::uint64_t word) {
  word = littleEndian(word);
  std::memcpy(bytes, &word, sizeof word);
}

// The bits of a loaded word's first 0 to 8 bytes.
// clang-format off
inline constexpr std::uint64_t kLowBytes[9] = {
    0, 0xFF, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF, 0xFFFFFFFFFF, 0xFFFFFFFFFFFF, 0xFFFFFFFFFFFFFF,
    ~std::uint64_t{0}};
// clang-format on

// The first `count` bytes of a loaded word (0 to 8 and more), the others zero.
inline std::uint64_t firstBytes(std::uint64_t word, std::int32_t count) {
  return word & kLowBytes[count < 8 ? count : 8];
}

// How many leading bytes two loaded words share; `diff` is their exclusive or, not zero.
inline std::int32_t equalLeadingBytes(std::uint64_t diff) { return std::countr_zero(diff) / 8; }

// A function the hot loops must have inlined, so that their state stays in registers; and
// one a hot loop calls only now and then, kept out of it for the same reason.
#if defined(__GNUC__) || defined(__clang__)
#define LZMW_ALWAYS_INLINE inline __attribute__((always_inline))
#define LZMW_NEVER_INLINE __attribute__((noinline))
#elif defined(_MSC_VER)
#define LZMW_ALWAYS_INLINE __forceinline
#define LZMW_NEVER_INLINE __declspec(noinline)
#else
#define LZMW_ALWAYS_INLINE inline
#define LZMW_NEVER_INLINE
#endif

// A hint that `address` will be read soon; nothing where the compiler has no such hint.
LZMW_ALWAYS_INLINE void prefetch(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

}  // namespace lzmw
