// The system's random source through BCryptGenRandom with the system's preferred generator.
#include "platform/Random.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "platform/AutomationError.h"

namespace varnok::Random {

float uniformSingle() {
  float value = 0;
  uniformSingles(std::span(&value, 1));
  return value;
}

void uniformSingles(std::span<float> values) {
  // One request for every word.
  std::uint32_t words[16];
  while (!values.empty()) {
    const std::size_t count = std::min(values.size(), std::size(words));
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(words),
                                        static_cast<ULONG>(count * sizeof words[0]),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      throw PlatformError::raise(PlatformError::kDeviceIoError);
    }
    constexpr float kScale = 1.0f / 16777216.0f;  // 2^-24
    for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<float>(words[i] >> 8) * kScale;
    values = values.subspan(count);
  }
}

}  // namespace varnok::Random
