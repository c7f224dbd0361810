#include "platform/Processor.h"

#include <atomic>
#include <limits>

namespace varnok::Processor {
namespace {

constexpr int kNoLimit = std::numeric_limits<int>::max();
constinit std::atomic<int> fastestAllowed{kNoLimit};

}  // namespace

void limitInstructionSets(InstructionSet fastest) {
  fastestAllowed.store(static_cast<int>(fastest), std::memory_order_relaxed);
}

void allowAllInstructionSets() { fastestAllowed.store(kNoLimit, std::memory_order_relaxed); }

bool allowedByLimit(InstructionSet set) {
  return static_cast<int>(set) <= fastestAllowed.load(std::memory_order_relaxed);
}

}  // namespace varnok::Processor
