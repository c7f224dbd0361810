// RandomSource: the operating system's cryptographic random source, the one piece of Random
// that each platform supplies.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnok::Random {

// Fills `size` bytes at `buffer` from the system's random source in one request where the system
// allows it. A failure of the source raises the platform's "Device I/O error".
void fillFromSystemSource(void* buffer, std::size_t size);

}  // namespace varnok::Random
