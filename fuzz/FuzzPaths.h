// Running one piece of code on every instruction-set path the processor offers, for the
// differential fuzz programs: the processor's list of paths is the table, so a path added there
// is fuzzed by every program that uses this.
#pragma once

#include "platform/Processor.h"

namespace varnok::fuzz {

// Runs `run(set)` once with the processor's queries limited to each supported set in turn,
// the Portable path first; all paths are allowed again afterwards.
template <typename Run>
void onEveryInstructionSet(Run&& run) {
  for (const Processor::InstructionSet set : Processor::supportedInstructionSets()) {
    Processor::limitInstructionSets(set);
    run(set);
  }
  Processor::allowAllInstructionSets();
}

}  // namespace varnok::fuzz
