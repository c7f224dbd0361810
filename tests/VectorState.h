// Whether the upper halves of the vector registers hold values when a function returns. A function
// that leaves them so makes every later SSE instruction of its caller wait on them: on the
// machines we measured, a 64-byte UTF-8 decode took four times as long. The compiler clears them
// at most exits, not all; the tests call this right after each path returns.
#pragma once

#include <optional>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace varnok::test {

// True when the AVX state (the upper halves of ymm0 to ymm15) is in use, nullopt when the
// processor cannot say (no XGETBV with ECX = 1).
inline std::optional<bool> upperHalvesInUse() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid_count(0xD, 1, &eax, &ebx, &ecx, &edx) == 0 || (eax & (1u << 2)) == 0) {
    return std::nullopt;
  }
  unsigned low = 0, high = 0;
  asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(1));
  return (low & (1u << 2)) != 0;
#else
  return std::nullopt;
#endif
}

}  // namespace varnok::test
