// Random: values from the operating system's random source.
//
// Every value is drawn afresh from the system's cryptographic random source; nothing is seeded
// from the clock, so two calls in the same clock tick give independent values. A failure of the
// source raises the platform's "Device I/O error".
#pragma once

#include <span>

namespace varnok::Random {

// A single-precision value uniform in [0, 1): k / 2^24 for a random 24-bit k, so every value is
// exact in a float and the largest is 1 - 2^-24.
float uniformSingle();

// Fills every element as uniformSingle does, with one request to the random source for all of
// them; the elements are independent of one another. An empty span asks for nothing.
void uniformSingles(std::span<float> values);

}  // namespace varnok::Random
