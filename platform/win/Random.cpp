// The system's random source through BCryptGenRandom with the system's preferred generator.
#include <windows.h>
#include <bcrypt.h>

#include <cstddef>
#include <cstdint>

#include "platform/AutomationError.h"
#include "platform/RandomSource.h"

namespace varnok::Random {

void fillFromSystemSource(void* buffer, std::size_t size) {
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, static_cast<PUCHAR>(buffer), static_cast<ULONG>(size),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    throw PlatformError::raise(PlatformError::kDeviceIoError);
  }
}

}  // namespace varnok::Random
