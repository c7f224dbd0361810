// The per-call choice of path: fastestInstructionSet() reads the processor once and the limit
// every time, and must give what the queries give under every limit (the fuzz programs and the
// path tests lower it to force the slower paths, then lift it).
#include <gtest/gtest.h>

#include <vector>

#include "platform/Processor.h"

namespace varnok {
namespace {

using Processor::InstructionSet;

// Lifts the limit however the test ends.
struct LimitLifter {
  LimitLifter() = default;
  LimitLifter(const LimitLifter&) = delete;
  LimitLifter& operator=(const LimitLifter&) = delete;
  ~LimitLifter() { Processor::allowAllInstructionSets(); }
};

TEST(ProcessorFastestSet, IsTheFastestSupportedSetUnderEveryLimit) {
  const LimitLifter lifter;
  const InstructionSet unlimited = Processor::supportedInstructionSets().back();
  EXPECT_EQ(Processor::fastestInstructionSet(), unlimited);
  for (const InstructionSet limit : {InstructionSet::Avx512, InstructionSet::Avx2,
                                     InstructionSet::Ssse3, InstructionSet::Portable}) {
    Processor::limitInstructionSets(limit);
    EXPECT_EQ(Processor::fastestInstructionSet(), Processor::supportedInstructionSets().back())
        << "limit " << static_cast<int>(limit);
    EXPECT_LE(Processor::fastestInstructionSet(), limit);
  }
  Processor::allowAllInstructionSets();
  EXPECT_EQ(Processor::fastestInstructionSet(), unlimited);
}

}  // namespace
}  // namespace varnok
