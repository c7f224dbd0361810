// The system's random source through getrandom(2), which blocks only until the kernel's pool
// has been seeded once after boot.
#include <sys/random.h>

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

}  // namespace varnok::Random
