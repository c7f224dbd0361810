// ProcessIdentity: tells a process apart from the process it was copied from.
//
// A fork child starts as a copy of its parent's memory: whatever the parent kept for later (random
// words drawn ahead, the connections it keeps open, a call that another thread was making) is in
// the child too. State that must belong to one process only records the identity of the process
// that made it and compares it on use.
#pragma once

#include <cstdint>

namespace varnok::ProcessIdentity {

// Never 0, and different in a copy of this process from the process it was copied from: in a
// fork child, and also in a child made by a raw clone system call that runs no fork handlers.
// Constant where processes are never copied. Cheap: a system call only at the first use in a
// process, where the system allows it.
std::uint64_t current();

}  // namespace varnok::ProcessIdentity
