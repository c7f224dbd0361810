// The system's random source through getrandom(2), which blocks only until the kernel's pool
// has been seeded once after boot.
#include <pthread.h>
#include <sys/random.h>

#include <atomic>

#include <cerrno>
#include <cstddef>

#include "platform/AutomationError.h"
#include "platform/RandomSource.h"

namespace varnok::Random {

void fillFromSystemSource(void* buffer, std::size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t got = getrandom(out, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw PlatformError::raise(PlatformError::kDeviceIoError);
    }
    out += got;
    size -= static_cast<std::size_t>(got);
  }
}

namespace {

std::atomic<std::uint32_t> copies{0};

void countCopy() { copies.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

std::uint32_t processCopyGeneration() {
  // The child's handler must be in place before any words are drawn ahead.
  static const bool registered = pthread_atfork(nullptr, nullptr, countCopy) == 0;
  if (!registered) throw PlatformError::raise(PlatformError::kDeviceIoError);
  return copies.load(std::memory_order_relaxed);
}

}  // namespace varnok::Random
