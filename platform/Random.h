// Random: values from the operating system's random source.
//
// Every value is drawn afresh from the system's cryptographic random source; nothing is seeded
// from the clock, so two calls in the same clock tick give independent values. A failure of the
// source raises the platform's "Device I/O error".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace varnok::Random {

// A single-precision value uniform in [0, 1): k / 2^24 for a random 24-bit k, so every value is
// exact in a float and the largest is 1 - 2^-24.
float uniformSingle();

// Fills every element as uniformSingle does, with one request to the random source for all of
// them; the elements are independent of one another. An empty span asks for nothing.
void uniformSingles(std::span<float> values);

// Values as uniformSingles gives them, for one owner that needs a few at a time: the words come
// from the random source in requests of a whole pool, so that most calls make no system call.
// Each word is handed out once, and in one process only: a copy of the process (a fork child, also
// one made by a raw clone that runs no fork handlers) draws afresh. The words not yet handed out
// are wiped with the pool.
class SinglesPool {
 public:
  SinglesPool() = default;
  SinglesPool(const SinglesPool&) = delete;
  SinglesPool& operator=(const SinglesPool&) = delete;
  ~SinglesPool();

  void draw(std::span<float> values);

 private:
  std::array<std::uint32_t, 128> words{};
  std::size_t next = words.size();
  std::uint64_t filledIn = 0;  // the ProcessIdentity of the process that drew the words
};

}  // namespace varnok::Random
