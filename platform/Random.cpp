#include "platform/Random.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "platform/ProcessIdentity.h"
#include "platform/RandomSource.h"

namespace varnok::Random {
namespace {

// k / 2^24 for the top 24 bits k of the word.
float singleFrom(std::uint32_t word) {
  constexpr float kScale = 1.0f / 16777216.0f;  // 2^-24
  return static_cast<float>(word >> 8) * kScale;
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
    fillFromSystemSource(words, count * sizeof words[0]);
    for (std::size_t i = 0; i < count; ++i) values[i] = singleFrom(words[i]);
    values = values.subspan(count);
  }
}

SinglesPool::~SinglesPool() {
  volatile std::uint32_t* unused = words.data();
  for (std::size_t i = 0; i < words.size(); ++i) unused[i] = 0;
}

void SinglesPool::draw(std::span<float> values) {
  // Checked on every draw, not only by a fork handler: a raw clone runs none.
  const std::uint64_t process = ProcessIdentity::current();
  for (float& value : values) {
    if (next == words.size() || filledIn != process) {
      filledIn = process;
      fillFromSystemSource(words.data(), sizeof words);
      next = 0;
    }
    value = singleFrom(words[next]);
    // Handed out once: nothing of it stays behind.
    words[next++] = 0;
  }
}

}  // namespace varnok::Random
