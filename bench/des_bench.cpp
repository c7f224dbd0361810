// DES: the text members and the block engine, each beside OpenSSL doing the same work
// (DES-CBC with a zero initial block over the same message layout plus EVP Base64, and single
// blocks under a prepared key).
#include <string>

#include "bench/BenchSupport.h"
#include "des/DES.h"
#include "des/DESEngine.h"

#ifdef VARNOK_BENCH_PEERS
#include "tests/OpenSslDes.h"
#endif

namespace {

using namespace varnok::bench;
// Times DES on whole messages, on single blocks and on chained blocks, with both sides under the
// same key. Both sides of the message rows draw on sampleData, so a given size and seed gives them
// the same characters, as a UTF-16 text for ours and as bytes in a message for the peer. The block
// rows work on random bytes and prepare the key once, before the loop, so that key setup is not
// timed.
const varnok::Text kKey(u"Secret");
#ifdef VARNOK_BENCH_PEERS
namespace ossl = varnok::test::openssl;
// The characters of kKey, filled with zero bytes to the eight that a DES key has.
const ossl::Key kKeyBytes = {'S', 'e', 'c', 'r', 'e', 't', 0, 0};
#endif

// Printable ASCII, so that the ANSI bytes of the text are the text itself.
std::string sampleData(std::size_t size, std::size_t seed) {
  std::vector<std::uint8_t> bytes = randomBytes(size, seed);
  std::string data(size, ' ');
  // The remainder runs from 0 to 94, so the characters run from 0x20 to 0x7E. A byte of 255 leaves
  // 65 and gives 0x61, the letter a.
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(0x20 + bytes[i] % 0x5F);
  return data;
}

varnok::Text sampleText(std::size_t size, std::size_t seed) {
  const std::string data = sampleData(size, seed);
  // Each ASCII character widens to one UTF-16 unit, so the text has exactly `size` units.
  return varnok::Text(std::u16string(data.begin(), data.end()));
}

#ifdef VARNOK_BENCH_PEERS
ossl::Message sampleMessage(std::size_t size, std::size_t seed) {
  const std::string data = sampleData(size, seed);
  // The first two values are fixed, so a message depends only on size and seed. The third is the
  // data length, which peerDecode reads back.
  return {1234, 5678, static_cast<std::int32_t>(size), ossl::Bytes(data.begin(), data.end())};
}
#endif

void oursEncode(benchmark::State& state) {
  Cycle<varnok::Text> inputs(static_cast<std::size_t>(state.range(0)), sampleText);
  varnok::DES des;
  for (auto _ : state) benchmark::DoNotOptimize(des.EncodeString(inputs.next(), kKey));
  // Counts one byte per character: a text of 1024 characters counts as 1024 bytes, although it
  // takes 2048 in UTF-16.
  countBytes(state, state.range(0));
}

#ifdef VARNOK_BENCH_PEERS
void peerEncode(benchmark::State& state) {
  Cycle<ossl::Message> inputs(static_cast<std::size_t>(state.range(0)), sampleMessage);
  for (auto _ : state) benchmark::DoNotOptimize(ossl::encode(kKeyBytes, inputs.next()));
  countBytes(state, state.range(0));
}
#endif

void oursDecode(benchmark::State& state) {
  Cycle<varnok::Text> inputs(static_cast<std::size_t>(state.range(0)),
                             [](std::size_t size, std::size_t seed) {
                               // The texts are enciphered while the cycle is built, under the same
                               // key that the loop deciphers with.
                               return varnok::DES().EncodeString(sampleText(size, seed), kKey);
                             });
  varnok::DES des;
  for (auto _ : state) benchmark::DoNotOptimize(des.decodeString(inputs.next(), kKey));
  countBytes(state, state.range(0));
}

#ifdef VARNOK_BENCH_PEERS
// The peer reads the layout back as the class does: the data bytes after the 12-byte header.
void peerDecode(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  Cycle<std::string> inputs(size, [](std::size_t n, std::size_t seed) {
    return ossl::encode(kKeyBytes, sampleMessage(n, seed));
  });
  for (auto _ : state) {
    const ossl::Bytes plain = ossl::decipher(kKeyBytes, inputs.next());
    // The length sits at offset 8, the last four bytes of the header. For 64 data bytes the copy
    // below takes bytes 12 to 75 and leaves out whatever padding follows.
    const std::int32_t length = ossl::getInt32(plain, 8);
    std::string data(plain.begin() + 12, plain.begin() + 12 + length);
    benchmark::DoNotOptimize(data);
  }
  countBytes(state, state.range(0));
}
#endif

// kDistinctBytes of blocks, enciphered in turn; items are blocks.
std::vector<varnok::DESEngine::Block> sampleBlocks() {
  // The fixed seed gives both sides of a block row the same 32768 blocks.
  const std::vector<std::uint8_t> bytes = randomBytes(kDistinctBytes, 1);
  std::vector<varnok::DESEngine::Block> blocks(bytes.size() / 8);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(8 * i), 8, blocks[i].begin());
  }
  return blocks;
}

// One block at a time under a prepared key, enciphered or deciphered in turn.
template <bool Encipher>
void oursBlock(benchmark::State& state) {
  // The blocks are changed in place. After a full round each one is processed again from its last
  // result, so the loop does not return to the same inputs.
  std::vector<varnok::DESEngine::Block> blocks = sampleBlocks();
  varnok::DESEngine engine;
  engine.PrepareKey(kKey);
  std::size_t i = 0;
  for (auto _ : state) {
    // Decided at compile time, so the timed loop holds no branch on the direction.
    if constexpr (Encipher) {
      engine.EncipherBlock(blocks[i]);
    } else {
      engine.DecipherBlock(blocks[i]);
    }
    i = i + 1 == blocks.size() ? 0 : i + 1;
  }
  // Makes the results count as used, so the compiler cannot drop the work of the loop.
  benchmark::DoNotOptimize(blocks);
  // One iteration handles one block, so the item rate is blocks per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

#ifdef VARNOK_BENCH_PEERS
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
template <bool Encipher>
void peerBlock(benchmark::State& state) {
  std::vector<varnok::DESEngine::Block> blocks = sampleBlocks();
  DES_key_schedule schedule = ossl::keySchedule(kKeyBytes);
  std::size_t i = 0;
  for (auto _ : state) {
    auto* block = reinterpret_cast<DES_cblock*>(blocks[i].data());
    // Input and output are the same block, matching the in-place work of oursBlock.
    DES_ecb_encrypt(block, block, &schedule, Encipher ? DES_ENCRYPT : DES_DECRYPT);
    i = i + 1 == blocks.size() ? 0 : i + 1;
  }
  benchmark::DoNotOptimize(blocks);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
#pragma GCC diagnostic pop
#endif

// Many blocks of one message deciphered in CBC chaining, without framing or Base64: ours is the
// engine's many-block decryption and the chain xor, the peer DES_ncbc_encrypt.
void oursManyBlocks(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  // Random bytes serve as ciphertext: DES deciphers any eight bytes, and the work does not depend
  // on the result making sense.
  Cycle<std::vector<std::uint8_t>> inputs(size, randomBytes);
  std::vector<std::uint8_t> plain(size);
  varnok::DESEngine engine;
  engine.PrepareKey(kKey);
  for (auto _ : state) {
    const std::vector<std::uint8_t>& cipher = inputs.next();
    // Takes whole blocks only, so the size must be a multiple of 8, as the registered sizes are.
    engine.DecipherBlocks(cipher.data(), plain.data(), size / 8);
    // CBC xors each deciphered block with the ciphertext block before it, so plain[8] takes
    // cipher[0]. The first eight bytes stay as they are, which equals chaining from a zero initial
    // block.
    for (std::size_t i = size; i-- > 8;) plain[i] ^= cipher[i - 8];
    benchmark::DoNotOptimize(plain.data());
  }
  countBytes(state, state.range(0));
}

#ifdef VARNOK_BENCH_PEERS
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void peerManyBlocks(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  Cycle<std::vector<std::uint8_t>> inputs(size, randomBytes);
  std::vector<std::uint8_t> plain(size);
  DES_key_schedule schedule = ossl::keySchedule(kKeyBytes);
  for (auto _ : state) {
    const std::vector<std::uint8_t>& cipher = inputs.next();
    // Set anew for each message, because DES_ncbc_encrypt leaves the last ciphertext block in it,
    // and the next message would then chain from that.
    DES_cblock iv = {0, 0, 0, 0, 0, 0, 0, 0};
    DES_ncbc_encrypt(cipher.data(), plain.data(), static_cast<long>(size), &schedule, &iv,
                     DES_DECRYPT);
    benchmark::DoNotOptimize(plain.data());
  }
  countBytes(state, state.range(0));
}
#pragma GCC diagnostic pop
#endif

[[maybe_unused]] const bool registered = [] {
  registerPair("DES.EncodeString:DES-CBC+EVP_EncodeBlock", oursEncode, VARNOK_PEER(peerEncode));
  registerPair("DES.decodeString:EVP_DecodeBlock+DES-CBC", oursDecode, VARNOK_PEER(peerDecode));
  // The empty size list registers the row once, without an argument, as each iteration is a single
  // block.
  registerPair("DESEngine.EncipherBlock:DES_ecb_encrypt", oursBlock<true>, VARNOK_PEER(peerBlock<true>), {});
  registerPair("DESEngine.DecipherBlock:DES_ecb_encrypt", oursBlock<false>, VARNOK_PEER(peerBlock<false>), {});
  registerPair("DESEngine.DecipherBlocks+CBC:DES_ncbc_encrypt", oursManyBlocks, VARNOK_PEER(peerManyBlocks));
  return true;
}();

}  // namespace
