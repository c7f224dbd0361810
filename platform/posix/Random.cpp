// The system's random source through getrandom(2), which blocks only until the kernel's pool
// has been seeded once after boot.
#include "platform/Random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "platform/AutomationError.h"

namespace varnok::Random {
namespace {

void fillRandom(void* buffer, std::size_t size) {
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

}  // namespace

float uniformSingle() {
  std::uint32_t word = 0;
  fillRandom(&word, sizeof word);
  constexpr float kScale = 1.0f / 16777216.0f;  // 2^-24
  return static_cast<float>(word >> 8) * kScale;
}

}  // namespace varnok::Random
