// RandomNames: parts of file names drawn from the system's random source, so that no other user
// can guess the name of a file before it is made, and the test of whether a name has that form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/RandomSource.h"

namespace varnok::RandomNames {

inline constexpr std::string_view kAlphabet =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// 16 characters of 62: about 95 bits, beyond any guessing.
inline constexpr std::size_t kRandomCharacters = 16;

// kRandomCharacters characters of kAlphabet, each equally likely: bytes at or above the largest
// multiple of the alphabet's size are drawn again rather than folded, which would favour the
// first characters.
inline std::string randomPart() {
  constexpr unsigned kLimit = 256 - 256 % kAlphabet.size();
  std::string part;
  unsigned char bytes[kRandomCharacters * 2];
  while (part.size() < kRandomCharacters) {
    Random::fillFromSystemSource(bytes, sizeof bytes);
    for (const unsigned char byte : bytes) {
      if (byte >= kLimit || part.size() == kRandomCharacters) continue;
      part += kAlphabet[byte % kAlphabet.size()];
    }
  }
  return part;
}

// `prefix`, a random part and `suffix`.
inline std::string randomName(std::string_view prefix, std::string_view suffix) {
  std::string name(prefix);
  name += randomPart();
  name += suffix;
  return name;
}

// True when `name` could have come from randomName(prefix, suffix).
inline bool isRandomName(std::string_view name, std::string_view prefix, std::string_view suffix) {
  if (name.size() != prefix.size() + kRandomCharacters + suffix.size() ||
      !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return false;
  }
  const std::string_view part = name.substr(prefix.size(), kRandomCharacters);
  return part.find_first_not_of(kAlphabet) == std::string_view::npos;
}

}  // namespace varnok::RandomNames
