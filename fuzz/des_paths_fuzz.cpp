// Every DES engine path against the bit-array reference engine: for a key and a run of blocks
// (any count, also odd and beyond one bitsliced batch), each instruction set enciphers the first
// blocks and their CBC chain as the reference does and deciphers them back, and each batch path
// deciphers the whole run (also in place) back to the plain text, and the CBC chain back through
// its chaining.
// The paths come from the engine's own lists, so a path added there is fuzzed here too.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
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

// How many leading blocks the reference enciphers.
constexpr std::size_t kReferenceBlocks = 6;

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
  std::copy(ivBytes.begin(), ivBytes.end(), iv.begin());
  Bytes plain = input.ConsumeRemainingBytes<std::uint8_t>();
  plain.resize(plain.size() / 8 * 8);
  const std::size_t count = plain.size() / 8;

  // The bit-array reference is slow: the one-block paths are held to it on the first blocks; the
  // batch paths, which differ by how many blocks they take at once, decipher all of them back.
  const std::size_t headSize = std::min(plain.size(), 8 * kReferenceBlocks);
  const Bytes head(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(headSize));
  DESEngine reference;
  reference.UseInstructionSet(DESEngine::InstructionSet::Portable);
  reference.UseBatchChoice({DESEngine::BatchPath::OneByOne});
  reference.PrepareKey(keyText(key));
  const Bytes headCipher = enciphered(reference, head);
  const Bytes headChained = chainEnciphered(reference, head, iv);
  require(deciphered(reference, headCipher) == head, "the reference deciphers its own blocks");

  DESEngine engine;
  engine.PrepareKey(keyText(key));
  for (const DESEngine::InstructionSet set : DESEngine::SupportedInstructionSets()) {
    if (set == DESEngine::InstructionSet::Portable) continue;
    engine.UseInstructionSet(set);
    require(enciphered(engine, head) == headCipher, "each instruction set enciphers as the reference");
    require(deciphered(engine, headCipher) == head, "each instruction set deciphers as the reference");
    require(chainEnciphered(engine, head, iv) == headChained, "each instruction set chains as the reference");
  }
  // The fastest one-block path, just held to the reference, enciphers the whole run.
  const Bytes cipher = enciphered(engine, plain);
  const Bytes chained = chainEnciphered(engine, plain, iv);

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
