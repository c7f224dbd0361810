// Every DES engine path against the bit-array reference engine: for a key and a run of blocks
// (any count, also odd and beyond one bitsliced batch), each instruction set enciphers every block
// and the CBC chain as the reference does, and each instruction set and each batch path deciphers
// the blocks (also in place) back to the plain text, and the CBC chain back through its chaining.
// The paths come from the engine's own lists, so a path added there is fuzzed here too.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "des/DESEngine.h"
#include "platform/CodePage.h"

using varnok::DESEngine;
using varnok::fuzz::require;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The key text whose ANSI bytes in 1252 are `keyBytes` (every byte of 1252 converts back to
// itself).
varnok::Text keyText(const Bytes& keyBytes) {
  return varnok::Text(varnok::CodePage::fromBytes(1252, keyBytes));
}

// `operation` (EncipherBlock or DecipherBlock) applied to each block of `in` in turn.
Bytes blockByBlock(DESEngine& engine, void (DESEngine::*operation)(DESEngine::Block&),
                   const Bytes& in) {
  Bytes out = in;
  for (std::size_t i = 0; i < out.size(); i += 8) {
    DESEngine::Block block;
    std::memcpy(block.data(), out.data() + i, 8);
    (engine.*operation)(block);
    std::memcpy(out.data() + i, block.data(), 8);
  }
  return out;
}

Bytes enciphered(DESEngine& engine, const Bytes& plain) {
  return blockByBlock(engine, &DESEngine::EncipherBlock, plain);
}

Bytes deciphered(DESEngine& engine, const Bytes& cipher) {
  return blockByBlock(engine, &DESEngine::DecipherBlock, cipher);
}

Bytes chainEnciphered(DESEngine& engine, const Bytes& plain, DESEngine::Block chain) {
  Bytes cipher = plain;
  engine.EncipherChain(cipher.data(), cipher.size() / 8, chain);
  return cipher;
}

// CBC decryption with the blocks deciphered as one batch: each block xored with the cipher block
// before it (the first with `iv`).
Bytes chainDeciphered(DESEngine& engine, const Bytes& cipher, const DESEngine::Block& iv) {
  Bytes plain(cipher.size());
  engine.DecipherBlocks(cipher.data(), plain.data(), cipher.size() / 8);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] ^= i < 8 ? iv[i] : cipher[i - 8];
  return plain;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varnok::CodePage::setActive(1252);
  FuzzedDataProvider input(data, size);
  const Bytes key = input.ConsumeBytes<std::uint8_t>(8);
  DESEngine::Block iv{};
  const Bytes ivBytes = input.ConsumeBytes<std::uint8_t>(8);
  std::memcpy(iv.data(), ivBytes.data(), ivBytes.size());
  Bytes plain = input.ConsumeRemainingBytes<std::uint8_t>();
  plain.resize(plain.size() / 8 * 8);
  const std::size_t count = plain.size() / 8;

  DESEngine reference;
  reference.UseInstructionSet(DESEngine::InstructionSet::Portable);
  reference.UseBatchChoice({DESEngine::BatchPath::OneByOne});
  reference.PrepareKey(keyText(key));
  const Bytes cipher = enciphered(reference, plain);
  const Bytes chained = chainEnciphered(reference, plain, iv);

  DESEngine engine;
  engine.PrepareKey(keyText(key));
  for (const DESEngine::InstructionSet set : DESEngine::SupportedInstructionSets()) {
    engine.UseInstructionSet(set);
    require(enciphered(engine, plain) == cipher, "each instruction set enciphers as the reference");
    require(deciphered(engine, cipher) == plain, "each instruction set deciphers as the reference");
    require(chainEnciphered(engine, plain, iv) == chained, "each instruction set chains as the reference");
  }

  std::vector<DESEngine::BatchChoice> choices = DESEngine::SupportedBatchChoices();
  choices.push_back({DESEngine::BatchPath::Automatic});
  for (const DESEngine::BatchChoice choice : choices) {
    engine.UseBatchChoice(choice);
    Bytes inPlace = cipher;
    engine.DecipherBlocks(inPlace.data(), inPlace.data(), count);
    require(inPlace == plain, "each batch path deciphers a run of blocks in place");
    require(chainDeciphered(engine, chained, iv) == plain, "each batch path undoes CBC chaining");
  }
  return 0;
}
