#include <benchmark/benchmark.h>

#include <random>

#include "encodings/Base64.h"

namespace {

std::vector<std::uint8_t> randomBytes(std::size_t n) {
  std::mt19937 random(7);
  std::vector<std::uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

void BM_EncodeBase64Byte(benchmark::State& state) {
  const varnok::ByteArray input(randomBytes(static_cast<std::size_t>(state.range(0))));
  varnok::Base64 codec;
  for (auto _ : state) benchmark::DoNotOptimize(codec.EncodeBase64Byte(input));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_decodeBase64Byte(benchmark::State& state) {
  varnok::Base64 codec;
  const varnok::Text input =
      codec.EncodeBase64Byte(varnok::ByteArray(randomBytes(static_cast<std::size_t>(state.range(0)))));
  for (auto _ : state) benchmark::DoNotOptimize(codec.decodeBase64Byte(input));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_EncodeBase64Byte)->Arg(64)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_decodeBase64Byte)->Arg(64)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);
