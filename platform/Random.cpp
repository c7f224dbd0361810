#include "platform/Random.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "platform/RandomSource.h"

namespace varnok::Random {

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
    fillFromSystemSource(words, count * sizeof words[0]);
    constexpr float kScale = 1.0f / 16777216.0f;  // 2^-24
    for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<float>(words[i] >> 8) * kScale;
    values = values.subspan(count);
  }
}

}  // namespace varnok::Random
