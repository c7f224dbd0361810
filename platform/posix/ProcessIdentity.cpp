// The process id, read from the kernel (the C library keeps no copy of it that a raw clone would
// leave stale), joined with a count of the forks that ran the fork handlers, so that a process id
// used again by a later process cannot pass for its earlier owner's.
//
// Reading the process id is a system call, and the identity is asked for on every DES call and
// every draw of random words. So it is kept in a page that the kernel hands a copy of the process
// zeroed (MADV_WIPEONFORK), in every copy that does not share the memory: after a fork and after
// a raw clone alike. A zero there means "a new process": the identity is read once more and kept.
// Where the kernel offers no such page, it is read on every call.
#include "platform/ProcessIdentity.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <new>

namespace varnok::ProcessIdentity {
namespace {

std::atomic<std::uint32_t> forks{0};

void countFork() { forks.fetch_add(1, std::memory_order_relaxed); }

// In place before any state can record an identity: the library's objects are made after it loads.
[[maybe_unused]] const int registered = pthread_atfork(nullptr, nullptr, countFork);

std::uint64_t readIdentity() {
  const auto pid = static_cast<std::uint64_t>(syscall(SYS_getpid));
  return pid << 32 | forks.load(std::memory_order_relaxed);
}

// The kept identity, in a page zeroed in every copy of the process; null without such a page.
std::atomic<std::uint64_t>* keptIdentity() {
  static std::atomic<std::uint64_t>* const kept = []() -> std::atomic<std::uint64_t>* {
#ifdef MADV_WIPEONFORK
    const auto size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* page = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return nullptr;
    if (madvise(page, size, MADV_WIPEONFORK) != 0) {
      munmap(page, size);
      return nullptr;
    }
    return new (page) std::atomic<std::uint64_t>(0);
#else
    return nullptr;
#endif
  }();
  return kept;
}

}  // namespace

std::uint64_t current() {
  std::atomic<std::uint64_t>* const kept = keptIdentity();
  if (kept == nullptr) return readIdentity();
  std::uint64_t identity = kept->load(std::memory_order_relaxed);
  if (identity == 0) {
    identity = readIdentity();
    kept->store(identity, std::memory_order_relaxed);
  }
  return identity;
}

}  // namespace varnok::ProcessIdentity
