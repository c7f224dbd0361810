// The system's random source through getrandom(2), which blocks only until the kernel's pool
// has been seeded once after boot.
#include "platform/Random.h"

#include <sys/random.h>

#include <algorithm>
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
  float value = 0;
  uniformSingles(std::span(&value, 1));
  return value;
}

void uniformSingles(std::span<float> values) {
  // One request for every word: each request is a system call.
  std::uint32_t words[16];
  while (!values.empty()) {
    const std::size_t count = std::min(values.size(), std::size(words));
    fillRandom(words, count * sizeof words[0]);
    constexpr float kScale = 1.0f / 16777216.0f;  // 2^-24
    for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<float>(words[i] >> 8) * kScale;
    values = values.subspan(count);
  }
}

}  // namespace varnok::Random
