// Response bodies for the HTTP tests of every platform.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace varnok::test {

// Bytes of every value, in an order that shows a lost, shifted or repeated chunk.
inline std::vector<std::uint8_t> patternBytes(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t state = 12345;
  for (auto& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(state >> 16);
  }
  return bytes;
}

// Exactly `size` bytes of UTF-8 text mixing one-, two-, three- and four-byte characters, padded
// with ASCII so that sequences may straddle any chunk boundary.
inline std::string utf8Text(std::size_t size) {
  static const std::string kPieces[] = {"a", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "z"};
  std::string text;
  for (std::size_t i = 0; text.size() + 4 <= size; ++i) text += kPieces[i % 5];
  text.append(size - text.size(), 'x');
  return text;
}

}  // namespace varnok::test
