#include "platform/Processor.h"

#include <atomic>
#include <bit>
#include <cstddef>
#include <iterator>
#include <limits>

namespace varnok::Processor {
namespace {

constexpr int kNoLimit = std::numeric_limits<int>::max();
constinit std::atomic<int> fastestAllowed{kNoLimit};

// Bit k stands for kOptionalSets[k], whose set is k + 1: so the highest bit of a set of them
// gives the fastest.
constexpr bool bitsFollowSets() {
  for (std::size_t k = 0; k < std::size(kOptionalSets); ++k) {
    if (static_cast<std::size_t>(kOptionalSets[k].set) != k + 1) return false;
  }
  return true;
}
static_assert(bitsFollowSets());

unsigned offeredSets() {
  unsigned bits = 0;
  for (std::size_t k = 0; k < std::size(kOptionalSets); ++k) {
    if (kOptionalSets[k].offered()) bits |= 1u << k;
  }
  return bits;
}

// The sets that the limit allows: those up to `limit`.
unsigned allowedSets(int limit) {
  constexpr int kCount = static_cast<int>(std::size(kOptionalSets));
  return limit >= kCount ? (1u << kCount) - 1 : (1u << limit) - 1;
}

}  // namespace

void limitInstructionSets(InstructionSet fastest) {
  fastestAllowed.store(static_cast<int>(fastest), std::memory_order_relaxed);
}

void allowAllInstructionSets() { fastestAllowed.store(kNoLimit, std::memory_order_relaxed); }

bool allowedByLimit(InstructionSet set) {
  return static_cast<int>(set) <= fastestAllowed.load(std::memory_order_relaxed);
}

InstructionSet fastestInstructionSet() {
  static const unsigned offered = offeredSets();
  const unsigned usable = offered & allowedSets(fastestAllowed.load(std::memory_order_relaxed));
  return static_cast<InstructionSet>(std::bit_width(usable));
}

}  // namespace varnok::Processor
