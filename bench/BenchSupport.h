// Shared pieces of the side-by-side benchmarks.
//
// Every row is a pair registered under the names "<row>/ours" and "<row>/peer" (plus the size
// argument, where size applies), so that bench/compare can put the two medians side by side.
// Each benchmark cycles through distinct inputs, at least kDistinctBytes of them in all, so that
// neither the branch predictor nor the caches can learn one input.
//
// The same files build two programs: the Linux one over Google Benchmark with the peers beside
// (VARNOK_BENCH_PEERS), and the Windows one over bench/TimingHarness.h with only our side of each
// row, since neither the library nor the peers exist for mingw-w64. A peer is named through
// VARNOK_PEER(function), which stands for no peer where peers are not built.
#pragma once

#ifdef VARNOK_BENCH_OWN_HARNESS
#include "bench/TimingHarness.h"
#else
#include <benchmark/benchmark.h>
#endif

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace varnok::bench {

constexpr std::size_t kDistinctBytes = 256 << 10;
constexpr std::int64_t k64B = 64;
constexpr std::int64_t k1KiB = 1 << 10;
constexpr std::int64_t k64KiB = 64 << 10;
constexpr std::int64_t k1MiB = 1 << 20;

// How many distinct inputs of `size` bytes make up at least kDistinctBytes.
inline std::size_t distinctCount(std::size_t size) {
  return std::max<std::size_t>(1, (kDistinctBytes + size - 1) / std::max<std::size_t>(size, 1));
}

// Inputs handed out in turn, round and round.
template <typename Input>
class Cycle {
 public:
  explicit Cycle(std::vector<Input> inputs) : inputs_(std::move(inputs)) {}
  // Makes distinctCount(size) inputs with make(size, seed), seeds 0, 1, 2, ...
  template <typename Make>
  Cycle(std::size_t size, Make make) {
    const std::size_t count = distinctCount(size);
    inputs_.reserve(count);
    for (std::size_t seed = 0; seed < count; ++seed) inputs_.push_back(make(size, seed));
  }

  const Input& next() {
    const Input& input = inputs_[position_];
    position_ = position_ + 1 == inputs_.size() ? 0 : position_ + 1;
    return input;
  }

 private:
  std::vector<Input> inputs_;
  std::size_t position_ = 0;
};

inline std::vector<std::uint8_t> randomBytes(std::size_t size, std::size_t seed) {
  std::mt19937_64 random(seed * 7919 + size);
  std::vector<std::uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

using SizedBody = std::function<void(benchmark::State&)>;

#ifdef VARNOK_BENCH_PEERS
#define VARNOK_PEER(...) SizedBody(__VA_ARGS__)
#else
#define VARNOK_PEER(...) SizedBody()
#endif

// Registers "<row>/ours" and "<row>/peer" (when there is a peer), each over `sizes` (none: a row
// without size).
inline void registerPair(const std::string& row, SizedBody ours, SizedBody peer,
                         const std::vector<std::int64_t>& sizes = {k64B, k1KiB, k64KiB, k1MiB}) {
  for (auto& [side, body] : {std::pair{"/ours", ours}, std::pair{"/peer", peer}}) {
    if (!body) continue;
    benchmark::internal::Benchmark* registered =
        benchmark::RegisterBenchmark((row + side).c_str(), body);
    for (std::int64_t size : sizes) registered->Arg(size);
  }
}

// Byte throughput of `size` input bytes per iteration.
inline void countBytes(benchmark::State& state, std::int64_t size) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}

// The bytes of a codec row's larger side (input or result), for bench/compare to set the row
// beside a memcpy of that many bytes.
inline void countLargerSide(benchmark::State& state, double bytes) {
  state.counters["larger_side_bytes"] = bytes;
}

// The UTF-16 text of the Base64 form of `size` bytes.
inline std::int64_t base64TextBytes(std::int64_t size) { return 2 * 4 * ((size + 2) / 3); }

// The sizes memcpy runs at: the rows' sizes and the larger sides of the codec rows (Base64's
// text; 3/2 of a UTF-16 text in CJK UTF-8; twice the UTF-8 bytes in ASCII UTF-16). A larger side
// between two of them is compared with the nearer one, scaled by the size.
inline std::vector<std::int64_t> memcpySizes() {
  std::vector<std::int64_t> sizes;
  for (const std::int64_t size : {k64B, k1KiB, k64KiB, k1MiB}) {
    sizes.insert(sizes.end(), {size, size * 3 / 2, size * 2, base64TextBytes(size)});
  }
  std::sort(sizes.begin(), sizes.end());
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  return sizes;
}

}  // namespace varnok::bench
