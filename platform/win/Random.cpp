// The system's random source through BCryptGenRandom with the system's preferred generator.
#include "platform/Random.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdint>

#include "platform/AutomationError.h"

namespace varnok::Random {

float uniformSingle() {
  std::uint32_t word = 0;
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&word), sizeof word,
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    throw PlatformError::raise(PlatformError::kDeviceIoError);
  }
  constexpr float kScale = 1.0f / 16777216.0f;  // 2^-24
  return static_cast<float>(word >> 8) * kScale;
}

}  // namespace varnok::Random
