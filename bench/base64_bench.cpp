// Base64 beside OpenSSL's EVP_EncodeBlock / EVP_DecodeBlock on the same bytes. OpenSSL writes
// and reads one-byte characters; the classes write and read UTF-16 texts. Both sides make a new
// result per call.
#include <string>

#include "bench/BenchSupport.h"
#include "encodings/Base64.h"

#ifdef VARNOK_BENCH_PEERS
#include <openssl/evp.h>
#endif

namespace {

using namespace varnok::bench;

// Times Base64 encoding and decoding of random bytes, beside OpenSSL where peers are built. Each
// body prepares its cycle of inputs before the loop, so only the conversions are timed. Throughput
// counts the raw bytes in both directions, not the characters of the text, so the two sides of a
// row stay comparable.
varnok::ByteArray arrayOf(std::size_t size, std::size_t seed) {
  return varnok::ByteArray(randomBytes(size, seed));
}

#ifdef VARNOK_BENCH_PEERS
std::string opensslEncode(const std::vector<std::uint8_t>& bytes) {
  // Five bytes need 4 * ((5 + 2) / 3) = 8 characters. The extra one is for the terminating zero
  // that EVP_EncodeBlock writes, and the resize below drops it.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                      static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(written));
  return text;
}
#endif

void oursEncode(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  Cycle<varnok::ByteArray> inputs(size, arrayOf);
  varnok::Base64 codec;
  for (auto _ : state) benchmark::DoNotOptimize(codec.EncodeBase64Byte(inputs.next()));
  countBytes(state, state.range(0));
  // The text is the larger side: 1024 bytes become 1368 characters, or 2736 bytes of UTF-16.
  countLargerSide(state, static_cast<double>(base64TextBytes(state.range(0))));
}

#ifdef VARNOK_BENCH_PEERS
void peerEncode(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  Cycle<std::vector<std::uint8_t>> inputs(size, randomBytes);
  for (auto _ : state) benchmark::DoNotOptimize(opensslEncode(inputs.next()));
  countBytes(state, state.range(0));
}
#endif

void oursDecode(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  Cycle<varnok::Text> inputs(size, [](std::size_t n, std::size_t seed) {
    return varnok::Base64().EncodeBase64Byte(arrayOf(n, seed));
  });
  varnok::Base64 codec;
  for (auto _ : state) benchmark::DoNotOptimize(codec.decodeBase64Byte(inputs.next()));
  countBytes(state, state.range(0));
  countLargerSide(state, static_cast<double>(base64TextBytes(state.range(0))));
}

#ifdef VARNOK_BENCH_PEERS
void peerDecode(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  Cycle<std::string> inputs(size, [](std::size_t n, std::size_t seed) {
    return opensslEncode(randomBytes(n, seed));
  });
  for (auto _ : state) {
    const std::string& text = inputs.next();
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3);
    // Not const: newer Google Benchmark deprecates DoNotOptimize of a const value.
    int decoded =
        EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
    benchmark::DoNotOptimize(decoded);
    benchmark::DoNotOptimize(bytes);
  }
  countBytes(state, state.range(0));
}
#endif

// The initializer runs before main() and exists for its side effect; the constant only gives it a
// place. Without peers the second body is empty, and registerPair skips it.
[[maybe_unused]] const bool registered = [] {
  registerPair("EncodeBase64Byte:EVP_EncodeBlock", oursEncode, VARNOK_PEER(peerEncode));
  registerPair("decodeBase64Byte:EVP_DecodeBlock", oursDecode, VARNOK_PEER(peerDecode));
  return true;
}();

}  // namespace
