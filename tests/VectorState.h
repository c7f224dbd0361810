// Whether the upper halves of the vector registers hold values when a function returns. A function
// that leaves them so makes every later SSE instruction of its caller wait on them: on the
// machines we measured, a 64-byte UTF-8 decode took four times as long. An optimising build's
// compiler clears them at a function's exits, though not before every call; the tests call this
// right after each path returns. Builds whose compiler does not clear them at all (GCC below -O2,
// as the sanitizer builds) cannot be judged, and the check stands aside there.
#pragma once

#include <cstdint>
#include <optional>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace varnok::test {

#if defined(__x86_64__) || defined(__i386__)
namespace vector_state {

inline std::uint64_t extendedControl(unsigned which) {
  unsigned low = 0, high = 0;
  asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(which));
  return std::uint64_t{high} << 32 | low;
}

constexpr std::uint64_t kAvxState = 1u << 2;

// True when the processor says which state is in use (XGETBV with ECX = 1) and says it truly:
// right after VZEROUPPER the AVX state must show as not in use. Emulators that report every
// state as in use (QEMU) fail that.
inline bool reportsStateInUse() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool osSavesState = (ecx & bit_OSXSAVE) != 0;
  if (!osSavesState || (ecx & bit_AVX) == 0 || (extendedControl(0) & kAvxState) == 0) return false;
  if (__get_cpuid_count(0xD, 1, &eax, &ebx, &ecx, &edx) == 0 || (eax & (1u << 2)) == 0) return false;
  asm volatile("vzeroupper");
  return (extendedControl(1) & kAvxState) == 0;
}

// A function of this build that works on 256-bit vectors: whether the compiler cleared the upper
// halves when it returned shows whether it does so at exits in this build at all. The product
// stays whole in a register up to the return: some processors (AMD's) report the state unused
// when the upper halves hold only zeros, as they do once a 128-bit step has written the last
// register that held them. No memory is used, so that a sanitizer adds no call (a library call
// may clear the state itself).
[[gnu::target("avx2"), gnu::noinline]] inline int multiplyEightLanes(int seed) {
  // The empty statements hold the values in vector registers, so that no lane is folded away.
  __m256i v = _mm256_set1_epi32(seed);
  asm volatile("" : "+x"(v));
  __m256i product = _mm256_mullo_epi32(v, v);
  asm volatile("" : "+x"(product));
  const int lane = _mm256_extract_epi32(product, 5);
  asm volatile("" : : "x"(product));
  return lane;
}

inline bool compilerClearsAtExits() {
  if (__builtin_cpu_supports("avx2") == 0) return false;
  volatile int seed = 3;
  if (multiplyEightLanes(seed) != 9) return false;
  return (extendedControl(1) & kAvxState) == 0;
}

// Whether the state can be judged here, found once as the program starts (its VZEROUPPER must not
// clear what a test is to look at).
inline const bool kCanJudge = reportsStateInUse() && compilerClearsAtExits();

}  // namespace vector_state
#endif

// True when the AVX state (the upper halves of ymm0 to ymm15) is in use, nullopt when the
// processor cannot say or this build cannot be judged.
inline std::optional<bool> upperHalvesInUse() {
#if defined(__x86_64__) || defined(__i386__)
  if (!vector_state::kCanJudge) return std::nullopt;
  return (vector_state::extendedControl(1) & vector_state::kAvxState) != 0;
#else
  return std::nullopt;
#endif
}

}  // namespace varnok::test
