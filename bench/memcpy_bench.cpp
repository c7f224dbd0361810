// memcpy of the same sizes as the other rows, and of the larger side of every codec row (the
// UTF-16 text of Base64, the wider of the two forms of UTF-8): bench/compare sets each codec row
// beside the copy of its larger side, the speed the memory allows.
#include <cstring>
#include <vector>

#include "bench/BenchSupport.h"

namespace {

using namespace varnok::bench;

void copyBytes(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  // Distinct sources in turn, as the codec rows cycle their inputs; one destination, as a codec
  // row's result lands in memory the allocator hands back again.
  Cycle<std::vector<std::uint8_t>> sources(size, randomBytes);
  std::vector<std::uint8_t> destination(size);
  for (auto _ : state) {
    const std::vector<std::uint8_t>& source = sources.next();
    std::memcpy(destination.data(), source.data(), size);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  countBytes(state, state.range(0));
}

[[maybe_unused]] const bool registered = [] {
  benchmark::internal::Benchmark* copy = benchmark::RegisterBenchmark("memcpy/copy", copyBytes);
  for (const std::int64_t size : memcpySizes()) copy->Arg(size);
  return true;
}();

}  // namespace
