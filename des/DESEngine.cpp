#include "des/DESEngine.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "des/DESTables.h"
#include "platform/CodePage.h"
#include "platform/Processor.h"

#ifdef VARNOK_X86_SHUFFLES
#include <immintrin.h>
#endif

namespace varnok {
namespace {

using namespace des_tables;

template <std::size_t N>
void storeZeroBased(const std::uint8_t (&oneBased)[N], std::array<std::uint8_t, N>& table) {
  for (std::size_t i = 0; i < N; ++i) table[i] = static_cast<std::uint8_t>(oneBased[i] - 1);
}

// Overwrites memory in a way the compiler may not drop as a dead store.
void wipe(void* memory, std::size_t size) {
  volatile auto* bytes = static_cast<volatile unsigned char*>(memory);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
}

// Wipes every unit of the text's buffer, including spare capacity left by a longer old value.
void wipeText(Text& text) {
  std::u16string& units = text.units();
  units.resize(units.capacity());
  wipe(units.data(), units.size() * sizeof(char16_t));
  text = Text();
}

// Rotates a 28-entry key half left by count (1 or 2) entries.
void rotateHalf(std::uint8_t* half, std::size_t count) {
  std::uint8_t saved[2];
  std::memcpy(saved, half, count);
  std::memmove(half, half + count, 28 - count);
  std::memcpy(half + 28 - count, saved, count);
}

#ifdef VARNOK_X86_SHUFFLES

// Entries a shuffled copy leaves zero.
constexpr std::size_t kNoEntry = 0xFF;

// One indexed copy as byte shuffles: the bit array lives in 16-entry chunks, and output chunk o
// is the OR over input chunks j of a shuffle of chunk j whose control vector picks the entries
// that come from chunk j (0x80, which writes a zero, for the others). `position(p)` is the
// zero-based source entry of output entry p, or kNoEntry.
template <std::size_t OutChunks, std::size_t InChunks>
struct ShuffleControls {
  std::uint8_t control[OutChunks][InChunks][16];
  bool used[OutChunks][InChunks];
};

template <std::size_t OutChunks, std::size_t InChunks, typename Position>
constexpr ShuffleControls<OutChunks, InChunks> shuffleControls(Position position) {
  ShuffleControls<OutChunks, InChunks> controls{};
  for (std::size_t o = 0; o < OutChunks; ++o) {
    for (std::size_t j = 0; j < InChunks; ++j) {
      controls.used[o][j] = false;
      for (std::size_t i = 0; i < 16; ++i) {
        const std::size_t source = position(16 * o + i);
        const bool here = source != kNoEntry && source / 16 == j;
        controls.control[o][j][i] = static_cast<std::uint8_t>(here ? source % 16 : 0x80);
        controls.used[o][j] = controls.used[o][j] || here;
      }
    }
  }
  return controls;
}

// The shuffled rounds lay E (and the round key) out as eight groups of eight entries: group k
// holds the six entries of S-box k + 1 in reverse order and two zero entries, so that gathering
// one bit from each entry yields, byte by byte, the eight S-box indices as they stand (b1 the
// highest bit of its 6-bit number).
constexpr std::size_t kArrangedKeySize = 64;
constexpr std::size_t arrangedKeyedEntry(std::size_t p) {
  return p % 8 < 6 ? p / 8 * 6 + 5 - p % 8 : kNoEntry;
}
constexpr std::size_t arrangedExpansion(std::size_t p) {
  const std::size_t keyed = arrangedKeyedEntry(p);
  return keyed == kNoEntry ? kNoEntry : kExpansion[keyed];
}

// IP from the expanded block.
constexpr auto kInitialControls =
    shuffleControls<4, 4>([](std::size_t p) -> std::size_t { return kInitialPermutation[p] - 1; });
constexpr auto kExpansionControls = shuffleControls<4, 2>(arrangedExpansion);
// P from the S-box outputs.
constexpr auto kPermutationControls =
    shuffleControls<2, 2>([](std::size_t p) -> std::size_t { return kPermutation[p]; });
// IP-inverse from R followed by L, each eight-entry group reversed, so that gathering one bit
// from each entry yields the output byte with its first entry as the highest bit.
constexpr auto kFinalControls = shuffleControls<4, 4>([](std::size_t p) -> std::size_t {
  return kInverseInitialPermutation[p / 8 * 8 + 7 - p % 8] - 1;
});

// Every shuffle helper is forced inline so that it takes the instruction set of the entry point
// it lands in: SSSE3 in one, AVX2's three-operand (VEX) forms of the same instructions in the
// other, which save the register copies SSSE3 needs.
#define VARNOK_SSSE3_INLINE [[gnu::always_inline, gnu::target("ssse3")]] inline

template <std::size_t OutChunks, std::size_t InChunks>
VARNOK_SSSE3_INLINE void shuffleCopy(const ShuffleControls<OutChunks, InChunks>& controls,
                                     const __m128i (&in)[InChunks], __m128i (&out)[OutChunks]) {
#pragma GCC unroll 4
  for (std::size_t o = 0; o < OutChunks; ++o) {
    __m128i chunk = _mm_setzero_si128();
#pragma GCC unroll 4
    for (std::size_t j = 0; j < InChunks; ++j) {
      if (!controls.used[o][j]) continue;
      const __m128i control =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(controls.control[o][j]));
      chunk = _mm_or_si128(chunk, _mm_shuffle_epi8(in[j], control));
    }
    out[o] = chunk;
  }
}

// Bit i of the result is entry i of the chunk (entries 0 or 1).
VARNOK_SSSE3_INLINE std::uint32_t gatherBits(__m128i chunk) {
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_slli_epi16(chunk, 7)));
}

// The 64 bit entries of a block, most significant bit of each byte first.
VARNOK_SSSE3_INLINE void expandBlock(const DESEngine::Block& block, __m128i (&bits)[4]) {
  std::uint64_t word;
  std::memcpy(&word, block.data(), 8);
  const __m128i bytes = _mm_set_epi64x(0, static_cast<long long>(word));
  const __m128i bitMasks = _mm_set_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  const __m128i one = _mm_set1_epi8(1);
#pragma GCC unroll 4
  for (int c = 0; c < 4; ++c) {
    const auto first = static_cast<char>(2 * c);
    const auto second = static_cast<char>(2 * c + 1);
    const __m128i spread = _mm_shuffle_epi8(
        bytes, _mm_set_epi8(second, second, second, second, second, second, second, second, first,
                            first, first, first, first, first, first, first));
    bits[c] = _mm_min_epu8(_mm_and_si128(spread, bitMasks), one);
  }
}

// L0 (chunks 0 and 1) and R0 (chunks 2 and 3): IP of the block's bit entries.
VARNOK_SSSE3_INLINE void initialPermutation(const DESEngine::Block& block, __m128i (&halves)[4]) {
  __m128i blockBits[4];
  expandBlock(block, blockBits);
  shuffleCopy(kInitialControls, blockBits, halves);
}

// The block's bytes: IP-inverse of R16 followed by L16, packed eight entries to a byte.
VARNOK_SSSE3_INLINE void finalPermutation(const __m128i (&preOutput)[4], DESEngine::Block& block) {
  __m128i outputBits[4];
  shuffleCopy(kFinalControls, preOutput, outputBits);
  std::uint64_t word = 0;
#pragma GCC unroll 4
  for (std::size_t c = 0; c < 4; ++c) word |= std::uint64_t{gatherBits(outputBits[c])} << (16 * c);
  std::memcpy(block.data(), &word, 8);
}

using SBoxTable = std::array<std::array<std::uint32_t, 64>, 8>;
using ArrangedKeys = std::array<std::array<std::uint8_t, kArrangedKeySize>, 16>;

// The 32 S-box output entries, box by box, from the eight indices in the bytes of `indices`:
// each output is one 4-byte copy, put together in registers (four 4-byte stores read back as
// one 16-byte load would stall the load).
VARNOK_SSSE3_INLINE void substitute(const SBoxTable& sBoxes, std::uint64_t indices,
                                    __m128i (&sBoxBits)[2]) {
#pragma GCC unroll 2
  for (std::size_t half = 0; half < 2; ++half) {
    __m128i outputs[4];
#pragma GCC unroll 4
    for (std::size_t k = 4 * half, i = 0; i < 4; ++k, ++i) {
      const std::uint32_t output = sBoxes[k][(indices >> (8 * k)) & 63];
      outputs[i] = _mm_cvtsi32_si128(static_cast<int>(output));
    }
    sBoxBits[half] = _mm_unpacklo_epi64(_mm_unpacklo_epi32(outputs[0], outputs[1]),
                                        _mm_unpacklo_epi32(outputs[2], outputs[3]));
  }
}

// The round keys in turn: forwards to encipher, backwards to decipher.
struct KeyWalk {
  const std::uint8_t* key;
  std::ptrdiff_t step;
};

KeyWalk keyWalk(const ArrangedKeys& keys, bool decipher) {
  return decipher ? KeyWalk{keys[15].data(), -std::ptrdiff_t{kArrangedKeySize}}
                  : KeyWalk{keys[0].data(), std::ptrdiff_t{kArrangedKeySize}};
}

VARNOK_SSSE3_INLINE void shuffledRounds(DESEngine::Block& block, const ArrangedKeys& keys,
                                        const SBoxTable& sBoxes, bool decipher) {
  __m128i permuted[4];
  initialPermutation(block, permuted);
  __m128i left[2] = {permuted[0], permuted[1]};
  __m128i right[2] = {permuted[2], permuted[3]};
  KeyWalk walk = keyWalk(keys, decipher);
  for (std::size_t round = 0; round < 16; ++round, walk.key += walk.step) {
    __m128i expanded[4];
    shuffleCopy(kExpansionControls, right, expanded);
    std::uint64_t indices = 0;
#pragma GCC unroll 4
    for (std::size_t c = 0; c < 4; ++c) {
      const __m128i key = _mm_loadu_si128(reinterpret_cast<const __m128i*>(walk.key + 16 * c));
      indices |= std::uint64_t{gatherBits(_mm_xor_si128(expanded[c], key))} << (16 * c);
    }
    __m128i sBoxBits[2];
    substitute(sBoxes, indices, sBoxBits);
    __m128i mixed[2];
    shuffleCopy(kPermutationControls, sBoxBits, mixed);
#pragma GCC unroll 2
    for (std::size_t c = 0; c < 2; ++c) {
      const __m128i newRight = _mm_xor_si128(left[c], mixed[c]);
      left[c] = right[c];
      right[c] = newRight;
    }
  }
  // The halves change places after the last round.
  finalPermutation({right[0], right[1], left[0], left[1]}, block);
}

[[gnu::target("ssse3")]] void shuffledBlockSsse3(DESEngine::Block& block, const ArrangedKeys& keys,
                                                  const SBoxTable& sBoxes, bool decipher) {
  shuffledRounds(block, keys, sBoxes, decipher);
}

// Measured on one AMD processor: the same 128-bit rounds beat a 256-bit variant that keeps each
// half in one register (its lane-crossing permutes lengthen every round) and one that fetches the
// S-box outputs with gathers.
[[gnu::target("avx2")]] void shuffledBlockAvx2(DESEngine::Block& block, const ArrangedKeys& keys,
                                                const SBoxTable& sBoxes, bool decipher) {
  shuffledRounds(block, keys, sBoxes, decipher);
}

#undef VARNOK_SSSE3_INLINE
#endif  // VARNOK_X86_SHUFFLES

}  // namespace

DESEngine::DESEngine()
    : instructionSet(SupportedInstructionSets().back()),
      widestWidth(DESBitslicedEngine::SupportedWidths().back()),
      encryptionSet{},
      decryptionSet{} {
  UseInstructionSet(instructionSet);
  LoadTables();
}

std::vector<DESEngine::InstructionSet> DESEngine::SupportedInstructionSets() {
  std::vector<InstructionSet> sets{InstructionSet::Portable};
  if (Processor::hasSsse3()) sets.push_back(InstructionSet::Ssse3);
  if (Processor::hasAvx2()) sets.push_back(InstructionSet::Avx2);
  sets.push_back(InstructionSet::Packed);
#if defined(__x86_64__)
  if (Processor::hasBmi()) sets.push_back(InstructionSet::PackedBmi);
#endif
  return sets;
}

std::vector<DESEngine::BatchChoice> DESEngine::SupportedBatchChoices() {
  std::vector<BatchChoice> choices{{BatchPath::OneByOne}, {BatchPath::PackedLanes}};
  for (const DESBitslicedEngine::Width width : DESBitslicedEngine::SupportedWidths()) {
    choices.push_back({BatchPath::Bitsliced, width});
  }
  return choices;
}

DESEngine::~DESEngine() {
  wipe(roundKeys.data(), sizeof roundKeys);
  wipe(shuffledRoundKeys.data(), sizeof shuffledRoundKeys);
  packedEngine.Wipe();
  bitslicedEngine.Wipe();
  wipeText(lastKey);
}

void DESEngine::LoadTables() {
  storeZeroBased(kInitialPermutation, ipTable);
  storeZeroBased(kInverseInitialPermutation, ipInvTable);
  storeZeroBased(kPermutedChoice1, pc1Table);
  storeZeroBased(kPermutedChoice2, pc2Table);
  for (int r = 1; r <= 16; ++r) {
    keyShifts[r - 1] = (r == 1 || r == 2 || r == 9 || r == 16) ? 1 : 2;
  }
  std::array<std::uint8_t, 8> valueBits{};
  for (std::size_t k = 0; k < 8; ++k) {
    for (unsigned six = 0; six < 64; ++six) {
      // six holds b1..b6 with b1 highest: the row is b1 b6, the column b2 b3 b4 b5.
      const unsigned row = ((six >> 4) & 2) | (six & 1);
      const unsigned column = (six >> 1) & 15;
      const std::uint8_t value = kSubstitutionBoxes[k][row * 16 + column];
      ExpandBits(std::span(&value, 1), 1, valueBits);
      std::memcpy(&sBoxes[k][six], &valueBits[4], 4);
    }
  }
  packedEngine.LoadTables(sBoxes);
}

void DESEngine::ExpandBits(std::span<const std::uint8_t> bytes, std::int32_t count,
                           std::span<std::uint8_t> bits) {
  const std::size_t n = static_cast<std::size_t>(count);
  std::memcpy(bits.data(), zeroBits.data(), 8 * n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t byte = bytes[i];
    for (std::size_t s = 0; s < 8; ++s) {
      if ((byte >> (7 - s)) & 1) bits[8 * i + s] = 1;
    }
  }
}

void DESEngine::PackBits(std::span<const std::uint8_t> bits, std::int32_t count,
                         std::span<std::uint8_t> bytes) {
  for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
    unsigned byte = 0;
    for (std::size_t s = 0; s < 8; ++s) {
      if (bits[8 * i + s] == 1) byte |= 0x80u >> s;
    }
    bytes[i] = static_cast<std::uint8_t>(byte);
  }
}

void DESEngine::PrepareKey(const Text& keyText) {
  if (lastKeyScheduled && keyText.units() == lastKey.units()) return;
  // The last key is named before the schedule is computed; computing it cannot fail.
  wipeText(lastKey);
  lastKey = keyText;
  ComputeSchedule(keyText);
  lastKeyScheduled = true;
}

void DESEngine::ComputeSchedule(const Text& keyText) {
  std::vector<std::uint8_t> keyBytes = CodePage::toAnsiBytes(keyText);
  // The count comes from the characters, not the bytes; a key whose ANSI form is shorter than
  // that count uses the bytes it has.
  const std::size_t count = std::min({keyText.length(), std::size_t{8}, keyBytes.size()});
  std::array<std::uint8_t, 64> keyBits{};
  ExpandBits(keyBytes, static_cast<std::int32_t>(count), keyBits);
  wipe(keyBytes.data(), keyBytes.size());

  // C is entries 0 to 27 and D entries 28 to 55: kept side by side, they are already joined.
  std::array<std::uint8_t, 56> halves;
  for (std::size_t i = 0; i < 56; ++i) halves[i] = keyBits[pc1Table[i]];
  for (std::size_t r = 0; r < 16; ++r) {
    rotateHalf(halves.data(), keyShifts[r]);
    rotateHalf(halves.data() + 28, keyShifts[r]);
    for (std::size_t j = 0; j < 48; ++j) roundKeys[r][j] = halves[pc2Table[j]];
  }
  ArrangeShuffledKeys();
  packedEngine.PackKeys(roundKeys);
  bitslicedEngine.PackKeys(roundKeys);
}

void DESEngine::ArrangeShuffledKeys() {
#ifdef VARNOK_X86_SHUFFLES
  for (std::size_t r = 0; r < 16; ++r) {
    for (std::size_t p = 0; p < kArrangedKeySize; ++p) {
      const std::size_t entry = arrangedKeyedEntry(p);
      shuffledRoundKeys[r][p] = entry == kNoEntry ? 0 : roundKeys[r][entry];
    }
  }
#endif
}

void DESEngine::EncipherBlock(Block& block) {
  if (usesPackedEngine()) return packedEngine.EncipherBlock(block.data());
  RunRounds(block, encryptionSet, Direction::Encipher);
}

void DESEngine::EncipherChain(std::uint8_t* blocks, std::size_t count, Block& chain) {
  if (usesPackedEngine()) return packedEngine.EncipherChain(blocks, count, chain.data());
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* block = blocks + 8 * i;
    for (std::size_t b = 0; b < 8; ++b) chain[b] ^= block[b];
    EncipherBlock(chain);
    std::memcpy(block, chain.data(), 8);
  }
}

void DESEngine::DecipherBlock(Block& block) {
  if (usesPackedEngine()) return packedEngine.DecipherBlock(block.data());
  RunRounds(block, decryptionSet, Direction::Decipher);
}

void DESEngine::DecipherBlocks(const std::uint8_t* cipher, std::uint8_t* plain, std::size_t count) {
  BatchChoice choice = batchChoice;
  if (choice.path == BatchPath::Automatic) {
    // A bitsliced batch costs the same however few of its lanes are used; below this count
    // the packed halves are faster.
    constexpr std::size_t kBitslicedFrom = 24;
    choice = count < kBitslicedFrom ? BatchChoice{BatchPath::PackedLanes}
                                    : BatchChoice{BatchPath::Bitsliced, widestWidth};
  }
  switch (choice.path) {
    case BatchPath::PackedLanes: return packedEngine.DecipherBlocks(cipher, plain, count);
    case BatchPath::Bitsliced:
      return bitslicedEngine.DecipherBlocks(cipher, plain, count, choice.width);
    default: break;
  }
  for (std::size_t i = 0; i < count; ++i) {
    Block block;
    std::memcpy(block.data(), cipher + 8 * i, 8);
    DecipherBlock(block);
    std::memcpy(plain + 8 * i, block.data(), 8);
  }
}

void DESEngine::RunRounds(Block& block, ScratchSet& set, Direction direction) {
#ifdef VARNOK_X86_SHUFFLES
  // The same copies as below, done as byte shuffles.
  const bool decipher = direction == Direction::Decipher;
  if (instructionSet == InstructionSet::Avx2) {
    return shuffledBlockAvx2(block, shuffledRoundKeys, sBoxes, decipher);
  }
  if (instructionSet == InstructionSet::Ssse3) {
    return shuffledBlockSsse3(block, shuffledRoundKeys, sBoxes, decipher);
  }
#endif
  ExpandBits(block, 8, set.blockBits);
  for (std::size_t i = 0; i < 32; ++i) {
    set.leftBits[i] = set.blockBits[ipTable[i]];
    set.rightBits[i] = set.blockBits[ipTable[i + 32]];
  }
  for (std::size_t step = 0; step < 16; ++step) {
    const std::size_t r = direction == Direction::Encipher ? step : 15 - step;
    const std::array<std::uint8_t, 48>& roundKey = roundKeys[r];
    for (std::size_t b = 0; b < 48; ++b) {
      set.keyedBits[b] = set.rightBits[kExpansion[b]] ^ roundKey[b];
    }
    for (std::size_t k = 0; k < 8; ++k) {
      const std::uint8_t* six = &set.keyedBits[6 * k];
      const unsigned index =
          (six[0] << 5) | (six[1] << 4) | (six[2] << 3) | (six[3] << 2) | (six[4] << 1) | six[5];
      std::memcpy(&set.sBoxBits[4 * k], &sBoxes[k][index], 4);
    }
    for (std::size_t i = 0; i < 32; ++i) {
      set.newRightBits[i] = set.leftBits[i] ^ set.sBoxBits[kPermutation[i]];
    }
    std::memmove(set.leftBits.data(), set.rightBits.data(), 32);
    std::memmove(set.rightBits.data(), set.newRightBits.data(), 32);
  }
  // The halves change places after the last round.
  std::memmove(set.preOutput.data(), set.rightBits.data(), 32);
  std::memmove(set.preOutput.data() + 32, set.leftBits.data(), 32);
  for (std::size_t i = 0; i < 64; ++i) set.blockBits[i] = set.preOutput[ipInvTable[i]];
  PackBits(set.blockBits, 8, block);
}

}  // namespace varnok
