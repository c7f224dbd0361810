#include "des/DESPackedEngine.h"

#include <bit>
#include <cstring>

#include "des/DESTables.h"

namespace varnok {
namespace {

#define VARNOK_INLINE [[gnu::always_inline]] inline

VARNOK_INLINE std::uint32_t loadBigEndian(const std::uint8_t* bytes) {
  std::uint32_t word;
  std::memcpy(&word, bytes, 4);
  return std::endian::native == std::endian::big ? word : __builtin_bswap32(word);
}

VARNOK_INLINE void storeBigEndian(std::uint32_t word, std::uint8_t* bytes) {
  if (std::endian::native != std::endian::big) word = __builtin_bswap32(word);
  std::memcpy(bytes, &word, 4);
}

// Hands `value` over as an opaque register, so that the compiler computes it where it stands
// and does not fold it into a longer chain of the same operator.
VARNOK_INLINE std::uint64_t computedHere(std::uint64_t value) {
  asm("" : "+r"(value));
  return value;
}

void wipeWords(void* words, std::size_t size) {
  volatile auto* bytes = static_cast<volatile unsigned char*>(words);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
}

VARNOK_INLINE std::uint32_t rotateLeft(std::uint32_t word, unsigned count) {
  return (word << count) | (word >> (32 - count));
}

// Exchanges the bits of `low` selected by mask with the bits of `high` `shift` places above them.
VARNOK_INLINE void swapBits(std::uint32_t& high, std::uint32_t& low, unsigned shift,
                            std::uint32_t mask) {
  const std::uint32_t moved = ((high >> shift) ^ low) & mask;
  low ^= moved;
  high ^= moved << shift;
}

// IP on the halves of a block as five exchanges of bit groups between and within them; each
// exchange is its own inverse, so IP-inverse is the same five in reverse order.
struct Exchange {
  bool leftIsHigh;
  unsigned shift;
  std::uint32_t mask;
};
constexpr Exchange kInitialExchanges[5] = {{true, 4, 0x0F0F0F0F},
                                           {true, 16, 0x0000FFFF},
                                           {false, 2, 0x33333333},
                                           {false, 8, 0x00FF00FF},
                                           {true, 1, 0x55555555}};

VARNOK_INLINE void exchange(const Exchange& e, std::uint32_t& left, std::uint32_t& right) {
  if (e.leftIsHigh) {
    swapBits(left, right, e.shift, e.mask);
  } else {
    swapBits(right, left, e.shift, e.mask);
  }
}

VARNOK_INLINE void initialPermutation(std::uint32_t& left, std::uint32_t& right) {
#pragma GCC unroll 5
  for (const Exchange& e : kInitialExchanges) exchange(e, left, right);
}

VARNOK_INLINE void finalPermutation(std::uint32_t& left, std::uint32_t& right) {
#pragma GCC unroll 5
  for (std::size_t i = 5; i-- > 0;) exchange(kInitialExchanges[i], left, right);
}

using CombinedTables = std::array<std::array<std::uint64_t, 64>, 8>;

// A half in the two rotations the round reads it in: right by 1 in the low word, which brings
// the expanded bits of boxes 1, 3, 5 and 7 to bits 31-26, 23-18, 15-10 and 7-2, and left by 3 in
// the high word, which brings those of boxes 2, 4, 6 and 8 there.
VARNOK_INLINE std::uint64_t bothRotations(std::uint32_t half) {
  return std::uint64_t{rotateLeft(half, 31)} | std::uint64_t{rotateLeft(half, 3)} << 32;
}

VARNOK_INLINE std::uint32_t fromRotations(std::uint64_t rotations) {
  return rotateLeft(static_cast<std::uint32_t>(rotations), 1);
}

// Bits Shift + 5 to Shift of the word, as a number from 0 to 63: with BMI1's bit-field extract
// where `extract` says so (one instruction instead of a shift and a mask), otherwise portably.
template <unsigned Shift, bool Extract>
VARNOK_INLINE std::size_t sixBitsAt(std::uint64_t word) {
#if defined(__x86_64__) && defined(__GNUC__)
  if constexpr (Extract) {
    std::uint64_t bits;
    asm("bextr %2, %1, %0" : "=r"(bits) : "r"(word), "r"(std::uint64_t{6 << 8 | Shift}));
    return static_cast<std::size_t>(bits);
  }
#endif
  return static_cast<std::size_t>(Shift == 58 ? word >> 58 : (word >> Shift) & 63);
}

// `partner` xor f(R, K), from keyed = R xor K in both rotations.
template <bool Extract>
VARNOK_INLINE std::uint64_t mixRound(const CombinedTables& t, std::uint64_t keyed,
                                     std::uint64_t partner) {
  // The eight outputs have no bit in common, so OR, + and XOR all sum them. The box whose index
  // takes one shift is fetched first and meets the partner early; mixing the operators keeps
  // the compiler from re-chaining the sum into one serial line.
  const std::uint64_t early = computedHere(partner ^ t[1][sixBitsAt<58, false>(keyed)]);
  const std::uint64_t p =
      (t[0][sixBitsAt<26, Extract>(keyed)] | t[2][sixBitsAt<18, Extract>(keyed)]) +
      (t[4][sixBitsAt<10, Extract>(keyed)] | t[6][sixBitsAt<2, Extract>(keyed)]);
  const std::uint64_t q =
      (t[3][sixBitsAt<50, Extract>(keyed)] | t[5][sixBitsAt<42, Extract>(keyed)]) ^
      (early ^ t[7][sixBitsAt<34, Extract>(keyed)]);
  return p ^ q;
}

// The cipher of the blocks whose halves are given, lane by lane; walk as RoundKeyWalk.
template <std::size_t Lanes, bool Extract>
VARNOK_INLINE void cipherHalves(const CombinedTables& combined, const std::uint64_t* walk,
                                std::uint32_t (&left)[Lanes], std::uint32_t (&right)[Lanes]) {
  // keyed holds R(r - 1) xor K(r); partner L(r - 1) xor K(r + 1), so that the round's result
  // is already keyed for the next round and the key is off the path from round to round.
  std::uint64_t keyed[Lanes];
  std::uint64_t partner[Lanes];
  for (std::size_t lane = 0; lane < Lanes; ++lane) {
    initialPermutation(left[lane], right[lane]);
    keyed[lane] = bothRotations(right[lane]) ^ walk[0];
    partner[lane] = bothRotations(left[lane]) ^ walk[1];
  }
  for (std::size_t round = 0; round < 16; ++round) {
    // The next partner, L(r) xor K(r + 2), is R(r - 1) xor K(r) xor (K(r) xor K(r + 2)).
    for (std::size_t lane = 0; lane < Lanes; ++lane) {
      const std::uint64_t next = mixRound<Extract>(combined, keyed[lane], partner[lane]);
      partner[lane] = keyed[lane] ^ walk[2 + round];
      keyed[lane] = next;
    }
  }
  // keyed now holds R16 and partner L16 (K17 and K18 are zero); the halves change places after
  // the last round.
  for (std::size_t lane = 0; lane < Lanes; ++lane) {
    left[lane] = fromRotations(keyed[lane]);
    right[lane] = fromRotations(partner[lane]);
    finalPermutation(left[lane], right[lane]);
  }
}

#undef VARNOK_INLINE

}  // namespace

void DESPackedEngine::LoadTables(const ExpandedSBoxes& sBoxes) {
  for (std::size_t k = 0; k < 8; ++k) {
    for (std::size_t six = 0; six < 64; ++six) {
      std::uint8_t outputBits[4];
      std::memcpy(outputBits, &sBoxes[k][six], 4);
      std::uint32_t word = 0;
      for (std::size_t i = 0; i < 32; ++i) {
        const std::size_t source = des_tables::kPermutation[i];
        if (source / 4 == k && outputBits[source % 4] == 1) word |= 0x80000000u >> i;
      }
      combined[k][six] = bothRotations(word);
    }
  }
}

void DESPackedEngine::PackKeys(const BitRoundKeys& roundKeys) {
  // K(r) in both rotations, for r = 1 to 16 at index r - 1, and zero as K(17) and K(18).
  std::uint64_t keys[18] = {};
  for (std::size_t r = 0; r < 16; ++r) {
    std::uint32_t words[2] = {0, 0};
    for (std::size_t k = 0; k < 8; ++k) {
      std::uint32_t six = 0;
      for (std::size_t b = 0; b < 6; ++b) six = six << 1 | roundKeys[r][6 * k + b];
      words[k % 2] |= six << (26 - 8 * (k / 2));
    }
    keys[r] = std::uint64_t{words[0]} | std::uint64_t{words[1]} << 32;
  }
  layOutKeys(keys, encipherKeys);
  std::uint64_t reversed[18] = {};
  for (std::size_t r = 0; r < 16; ++r) reversed[r] = keys[15 - r];
  layOutKeys(reversed, decipherKeys);
  wipeWords(keys, sizeof keys);
  wipeWords(reversed, sizeof reversed);
}

void DESPackedEngine::layOutKeys(const std::uint64_t (&keys)[18], RoundKeyWalk& walk) {
  walk[0] = keys[0];
  walk[1] = keys[1];
  for (std::size_t r = 0; r < 16; ++r) walk[2 + r] = keys[r] ^ keys[r + 2];
}

template <std::size_t Lanes, bool Extract>
void DESPackedEngine::RunRounds(const std::uint8_t* in, std::uint8_t* out,
                                const RoundKeyWalk& walk) const {
  std::uint32_t left[Lanes];
  std::uint32_t right[Lanes];
  for (std::size_t lane = 0; lane < Lanes; ++lane) {
    left[lane] = loadBigEndian(in + 8 * lane);
    right[lane] = loadBigEndian(in + 8 * lane + 4);
  }
  cipherHalves<Lanes, Extract>(combined, walk.data(), left, right);
  for (std::size_t lane = 0; lane < Lanes; ++lane) {
    storeBigEndian(left[lane], out + 8 * lane);
    storeBigEndian(right[lane], out + 8 * lane + 4);
  }
}

// CBC chaining in the rounds' own form. The next block's input is IP(P xor C) = IP(P) xor IP(C),
// and IP undoes the final permutation, so IP(C) is the last round's output (R16, L16) as it
// stands, in the same rotations as the next block's halves. The chain thus runs from one block's
// rounds to the next through two xors; the permutations and rotations of the plain and cipher
// blocks hang off it, and the processor does them beside the rounds.
template <bool Extract>
void DESPackedEngine::RunChain(std::uint8_t* blocks, std::size_t count,
                               std::uint8_t* chain) const {
  std::uint32_t chainLeft = loadBigEndian(chain);
  std::uint32_t chainRight = loadBigEndian(chain + 4);
  initialPermutation(chainLeft, chainRight);
  // IP of the last cipher block: its left half is the next block's R16, its right half L16.
  std::uint64_t lastRight16 = bothRotations(chainLeft);
  std::uint64_t lastLeft16 = bothRotations(chainRight);
  const std::uint64_t* walk = encipherKeys.data();
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* block = blocks + 8 * i;
    std::uint32_t left = loadBigEndian(block);
    std::uint32_t right = loadBigEndian(block + 4);
    initialPermutation(left, right);
    std::uint64_t keyed = bothRotations(right) ^ walk[0] ^ lastLeft16;
    std::uint64_t partner = bothRotations(left) ^ walk[1] ^ lastRight16;
    for (std::size_t round = 0; round < 16; ++round) {
      const std::uint64_t next = mixRound<Extract>(combined, keyed, partner);
      partner = keyed ^ walk[2 + round];
      keyed = next;
    }
    // keyed holds R16 and partner L16 (K17 and K18 are zero).
    lastRight16 = keyed;
    lastLeft16 = partner;
    std::uint32_t cipherLeft = fromRotations(keyed);
    std::uint32_t cipherRight = fromRotations(partner);
    finalPermutation(cipherLeft, cipherRight);
    storeBigEndian(cipherLeft, block);
    storeBigEndian(cipherRight, block + 4);
  }
  std::uint32_t cipherLeft = fromRotations(lastRight16);
  std::uint32_t cipherRight = fromRotations(lastLeft16);
  finalPermutation(cipherLeft, cipherRight);
  storeBigEndian(cipherLeft, chain);
  storeBigEndian(cipherRight, chain + 4);
}

void DESPackedEngine::EncipherChain(std::uint8_t* blocks, std::size_t count,
                                    std::uint8_t* chain) const {
  if (useBitFieldExtract) return RunChain<true>(blocks, count, chain);
  RunChain<false>(blocks, count, chain);
}

template <std::size_t Lanes>
void DESPackedEngine::Run(const std::uint8_t* in, std::uint8_t* out,
                          const RoundKeyWalk& walk) const {
  if (useBitFieldExtract) return RunRounds<Lanes, true>(in, out, walk);
  RunRounds<Lanes, false>(in, out, walk);
}

void DESPackedEngine::EncipherBlock(std::uint8_t* block) const {
  Run<1>(block, block, encipherKeys);
}

void DESPackedEngine::DecipherBlock(std::uint8_t* block) const {
  Run<1>(block, block, decipherKeys);
}

void DESPackedEngine::DecipherBlocks(const std::uint8_t* cipher, std::uint8_t* plain,
                                     std::size_t count) const {
  constexpr std::size_t kLanes = 4;
  std::size_t i = 0;
  for (; i + kLanes <= count; i += kLanes) Run<kLanes>(cipher + 8 * i, plain + 8 * i, decipherKeys);
  for (; i < count; ++i) Run<1>(cipher + 8 * i, plain + 8 * i, decipherKeys);
}

void DESPackedEngine::Wipe() {
  wipeWords(encipherKeys.data(), sizeof encipherKeys);
  wipeWords(decipherKeys.data(), sizeof decipherKeys);
}

}  // namespace varnok
