// DES: the text members and the block engine, each beside OpenSSL doing the same work
// (DES-CBC of the same message layout plus its Base64, and single blocks under a prepared key).
#include <benchmark/benchmark.h>

#include <string>

#include "des/DES.h"
#include "des/DESEngine.h"
#include "tests/OpenSslDes.h"

namespace {

namespace ossl = varnok::test::openssl;

const varnok::Text kKey(u"Secret");
const ossl::Key kKeyBytes = {'S', 'e', 'c', 'r', 'e', 't', 0, 0};

std::u16string sampleText(std::int64_t length) {
  std::u16string text;
  for (std::int64_t i = 0; i < length; ++i) text.push_back(static_cast<char16_t>(u'a' + i % 26));
  return text;
}

ossl::Message sampleMessage(std::int64_t length) {
  std::string data;
  for (std::int64_t i = 0; i < length; ++i) data.push_back(static_cast<char>('a' + i % 26));
  return {1234, 5678, static_cast<std::int32_t>(length), ossl::Bytes(data.begin(), data.end())};
}

void BM_DES_EncodeString(benchmark::State& state) {
  const varnok::Text text(sampleText(state.range(0)));
  varnok::DES des;
  for (auto _ : state) benchmark::DoNotOptimize(des.EncodeString(text, kKey));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_DES_decodeString(benchmark::State& state) {
  varnok::DES des;
  const varnok::Text cipherText = des.EncodeString(varnok::Text(sampleText(state.range(0))), kKey);
  for (auto _ : state) benchmark::DoNotOptimize(des.decodeString(cipherText, kKey));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_OpenSsl_DesCbcBase64Encode(benchmark::State& state) {
  const ossl::Message message = sampleMessage(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(ossl::encode(kKeyBytes, message));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_OpenSsl_DesCbcBase64Decode(benchmark::State& state) {
  const std::string cipherText = ossl::encode(kKeyBytes, sampleMessage(state.range(0)));
  for (auto _ : state) {
    ossl::Bytes plain = ossl::decipher(kKeyBytes, cipherText);
    plain.erase(plain.begin(), plain.begin() + 12);
    plain.resize(static_cast<std::size_t>(state.range(0)));
    benchmark::DoNotOptimize(plain);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_DES_EncipherBlock(benchmark::State& state) {
  varnok::DESEngine engine;
  engine.PrepareKey(kKey);
  varnok::DESEngine::Block block = {1, 2, 3, 4, 5, 6, 7, 8};
  for (auto _ : state) {
    engine.EncipherBlock(block);
    benchmark::DoNotOptimize(block);
  }
  state.SetItemsProcessed(state.iterations());
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void BM_OpenSsl_DesEcbBlock(benchmark::State& state) {
  DES_key_schedule schedule = ossl::keySchedule(kKeyBytes);
  DES_cblock block = {1, 2, 3, 4, 5, 6, 7, 8};
  for (auto _ : state) {
    DES_ecb_encrypt(&block, &block, &schedule, DES_ENCRYPT);
    benchmark::DoNotOptimize(block);
  }
  state.SetItemsProcessed(state.iterations());
}
#pragma GCC diagnostic pop

}  // namespace

BENCHMARK(BM_DES_EncodeString)->Arg(64)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_OpenSsl_DesCbcBase64Encode)->Arg(64)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_DES_decodeString)->Arg(64)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_OpenSsl_DesCbcBase64Decode)->Arg(64)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_DES_EncipherBlock);
BENCHMARK(BM_OpenSsl_DesEcbBlock);
