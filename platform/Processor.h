// Processor: which optional x86 instruction sets the running processor offers.
//
// VARNOK_X86_SHUFFLES is defined where code may carry functions built for SSSE3 or AVX2 through
// per-function target attributes (GCC-compatible compilers on x86 and x86-64); elsewhere both
// queries answer false and only portable code runs. The answers are fixed for the process, except
// where a test or fuzz program limits them to force the slower paths (limitInstructionSets).
#pragma once

#include <cstdint>
#include <vector>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define VARNOK_X86_SHUFFLES 1
#endif

namespace varnok::Processor {

// The paths of a converter that has block paths beside its portable one, slowest first.
// Avx512 stands for AVX-512 F, BW, VL, VBMI and VBMI2 (byte permutes and compresses) with BMI2;
// a converter without a path of its own for a set takes the next slower one it has.
enum class InstructionSet : std::uint8_t { Portable, Ssse3, Avx2, Avx512 };

// For tests and fuzz programs: the queries below answer false for every set after `fastest`, so
// that code which picks its path at run time takes a slower one. All sets are allowed at start
// and again after allowAllInstructionSets().
void limitInstructionSets(InstructionSet fastest);
void allowAllInstructionSets();
bool allowedByLimit(InstructionSet set);

// What the processor itself offers, whatever the limit. Each query starts the compiler's
// processor model, which is cheap but not free: code that asks per call caches the answers (see
// fastestInstructionSet).
#ifdef VARNOK_X86_SHUFFLES
inline bool offersSsse3() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3");
}

inline bool offersAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

inline bool offersAvx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}

inline bool offersAvx512Vbmi() { return offersAvx512() && __builtin_cpu_supports("avx512vbmi"); }

inline bool offersAvx512Vbmi2() {
  return offersAvx512Vbmi() && __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2");
}
#else
inline bool offersSsse3() { return false; }
inline bool offersAvx2() { return false; }
inline bool offersAvx512() { return false; }
inline bool offersAvx512Vbmi() { return false; }
inline bool offersAvx512Vbmi2() { return false; }
#endif

inline bool hasSsse3() { return allowedByLimit(InstructionSet::Ssse3) && offersSsse3(); }

inline bool hasAvx2() { return allowedByLimit(InstructionSet::Avx2) && offersAvx2(); }

// AVX-512 F and BW: 512-bit vectors with byte and word elements. Every processor that has them
// has AVX2, so a limit below AVX2 turns them off too.
inline bool hasAvx512() { return allowedByLimit(InstructionSet::Avx2) && offersAvx512(); }

// AVX-512 VBMI (byte permutes across the whole vector, multishift) on top of hasAvx512().
inline bool hasAvx512Vbmi() { return allowedByLimit(InstructionSet::Avx2) && offersAvx512Vbmi(); }

// The whole AVX-512 set that InstructionSet::Avx512 stands for.
inline bool hasAvx512Vbmi2() {
  return allowedByLimit(InstructionSet::Avx512) && offersAvx512Vbmi2();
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

// Each optional set, the query that tells whether it runs here and the processor's own answer
// without the limit, slowest first.
struct OptionalSet {
  InstructionSet set;
  bool (*runs)();
  bool (*offered)();
};
inline constexpr OptionalSet kOptionalSets[] = {{InstructionSet::Ssse3, hasSsse3, offersSsse3},
                                                {InstructionSet::Avx2, hasAvx2, offersAvx2},
                                                {InstructionSet::Avx512, hasAvx512Vbmi2,
                                                 offersAvx512Vbmi2}};

// The paths this processor can run, Portable first and the fastest last.
inline std::vector<InstructionSet> supportedInstructionSets() {
  std::vector<InstructionSet> sets{InstructionSet::Portable};
  for (const OptionalSet& optional : kOptionalSets) {
    if (optional.runs()) sets.push_back(optional.set);
  }
  return sets;
}

// The fastest of supportedInstructionSets(). Asked for every conversion: the processor's answers
// are read once, the limit every time.
InstructionSet fastestInstructionSet();

}  // namespace varnok::Processor
