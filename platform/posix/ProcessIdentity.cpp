// The process id, read afresh from the kernel on every call (the C library keeps no copy of it that
// a raw clone would leave stale), joined with a count of the forks that ran the fork handlers, so
// that a process id used again by a later process cannot pass for its earlier owner's.
#include "platform/ProcessIdentity.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace varnok::ProcessIdentity {
namespace {

std::atomic<std::uint32_t> forks{0};

void countFork() { forks.fetch_add(1, std::memory_order_relaxed); }

// In place before any state can record an identity: the library's objects are made after it loads.
[[maybe_unused]] const int registered = pthread_atfork(nullptr, nullptr, countFork);

}  // namespace

std::uint64_t current() {
  const auto pid = static_cast<std::uint64_t>(syscall(SYS_getpid));
  return pid << 32 | forks.load(std::memory_order_relaxed);
}

}  // namespace varnok::ProcessIdentity
