// Processor: which optional x86 instruction sets the running processor offers.
//
// VARNOK_X86_SHUFFLES is defined where code may carry functions built for SSSE3 or AVX2 through
// per-function target attributes (GCC-compatible compilers on x86 and x86-64); elsewhere both
// queries answer false and only portable code runs. The answers are fixed for the process.
#pragma once

#include <vector>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define VARNOK_X86_SHUFFLES 1
#endif

namespace varnok::Processor {

inline bool hasSsse3() {
#ifdef VARNOK_X86_SHUFFLES
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3");
#else
  return false;
#endif
}

inline bool hasAvx2() {
#ifdef VARNOK_X86_SHUFFLES
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

// AVX-512 F and BW: 512-bit vectors with byte and word elements.
inline bool hasAvx512() {
#ifdef VARNOK_X86_SHUFFLES
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#else
  return false;
#endif
}

// AVX-512 VBMI (byte permutes across the whole vector, multishift) on top of hasAvx512().
inline bool hasAvx512Vbmi() {
#ifdef VARNOK_X86_SHUFFLES
  __builtin_cpu_init();
  return hasAvx512() && __builtin_cpu_supports("avx512vbmi");
#else
  return false;
#endif
}

// BMI1 (bit-field extract and friends).
inline bool hasBmi() {
#ifdef VARNOK_X86_SHUFFLES
  __builtin_cpu_init();
  return __builtin_cpu_supports("bmi");
#else
  return false;
#endif
}

// The paths of a converter that has block paths beside its portable one.
enum class InstructionSet { Portable, Ssse3, Avx2 };

// The paths this processor can run, Portable first and the fastest last.
inline std::vector<InstructionSet> supportedInstructionSets() {
  std::vector<InstructionSet> sets{InstructionSet::Portable};
  if (hasSsse3()) sets.push_back(InstructionSet::Ssse3);
  if (hasAvx2()) sets.push_back(InstructionSet::Avx2);
  return sets;
}

// The fastest of supportedInstructionSets().
inline InstructionSet fastestInstructionSet() {
  static const InstructionSet fastest = supportedInstructionSets().back();
  return fastest;
}

}  // namespace varnok::Processor
