#include "des/DESPackedEngine.h"

#include <cstring>

#include "des/DESTables.h"

namespace varnok {
namespace {

std::uint32_t loadBigEndian(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
         std::uint32_t{bytes[2]} << 8 | std::uint32_t{bytes[3]};
}

void storeBigEndian(std::uint32_t word, std::uint8_t* bytes) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(word >> (24 - 8 * i));
}

std::uint32_t rotateLeft(std::uint32_t word, unsigned count) {
  return (word << count) | (word >> (32 - count));
}

// Exchanges the bits of `low` selected by mask with the bits of `high` `shift` places above them.
void swapBits(std::uint32_t& high, std::uint32_t& low, unsigned shift, std::uint32_t mask) {
  const std::uint32_t moved = ((high >> shift) ^ low) & mask;
  low ^= moved;
  high ^= moved << shift;
}

// IP on the halves of a block: five exchanges of bit groups between and within them.
void initialPermutation(std::uint32_t& left, std::uint32_t& right) {
  swapBits(left, right, 4, 0x0F0F0F0F);
  swapBits(left, right, 16, 0x0000FFFF);
  swapBits(right, left, 2, 0x33333333);
  swapBits(right, left, 8, 0x00FF00FF);
  swapBits(left, right, 1, 0x55555555);
}

// IP-inverse: the same exchanges in reverse order.
void finalPermutation(std::uint32_t& left, std::uint32_t& right) {
  swapBits(left, right, 1, 0x55555555);
  swapBits(right, left, 8, 0x00FF00FF);
  swapBits(right, left, 2, 0x33333333);
  swapBits(left, right, 16, 0x0000FFFF);
  swapBits(left, right, 4, 0x0F0F0F0F);
}

using CombinedTables = std::array<std::array<std::uint32_t, 64>, 8>;

// f(R, K) of one round. R rotated right by 1 brings the expanded bits of boxes 1, 3, 5 and 7 to
// bits 31-26, 23-18, 15-10 and 7-2; rotated left by 3, those of boxes 2, 4, 6 and 8.
inline std::uint32_t roundFunction(const CombinedTables& t, std::uint32_t right,
                                   const std::uint32_t* key) {
  const std::uint32_t even = rotateLeft(right, 31) ^ key[0];
  const std::uint32_t odd = rotateLeft(right, 3) ^ key[1];
  // The eight outputs have no bit in common, so OR, + and XOR all sum them; mixing the three
  // keeps the compiler from re-chaining the sum into one serial line of eight steps.
  const std::uint32_t a = t[0][even >> 26] | t[2][(even >> 18) & 63];
  const std::uint32_t b = t[4][(even >> 10) & 63] | t[6][(even >> 2) & 63];
  const std::uint32_t c = t[1][odd >> 26] | t[3][(odd >> 18) & 63];
  const std::uint32_t d = t[5][(odd >> 10) & 63] | t[7][(odd >> 2) & 63];
  return (a + b) ^ (c + d);
}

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
      combined[k][six] = word;
    }
  }
}

void DESPackedEngine::PackKeys(const BitRoundKeys& roundKeys) {
  for (std::size_t r = 0; r < 16; ++r) {
    std::uint32_t words[2] = {0, 0};
    for (std::size_t k = 0; k < 8; ++k) {
      std::uint32_t six = 0;
      for (std::size_t b = 0; b < 6; ++b) six = six << 1 | roundKeys[r][6 * k + b];
      words[k % 2] |= six << (26 - 8 * (k / 2));
    }
    packedKeys[2 * r] = words[0];
    packedKeys[2 * r + 1] = words[1];
  }
}

template <std::size_t Lanes>
void DESPackedEngine::RunRounds(const std::uint8_t* in, std::uint8_t* out, int firstKey,
                                int keyStep) const {
  std::uint32_t left[Lanes];
  std::uint32_t right[Lanes];
  for (std::size_t lane = 0; lane < Lanes; ++lane) {
    left[lane] = loadBigEndian(in + 8 * lane);
    right[lane] = loadBigEndian(in + 8 * lane + 4);
    initialPermutation(left[lane], right[lane]);
  }
  // Two rounds at a time, the halves changing roles instead of places.
  for (int round = 0, key = firstKey; round < 16; round += 2, key += 2 * keyStep) {
    const std::uint32_t* first = &packedKeys[static_cast<std::size_t>(key)];
    const std::uint32_t* second = &packedKeys[static_cast<std::size_t>(key + keyStep)];
    for (std::size_t lane = 0; lane < Lanes; ++lane) {
      left[lane] ^= roundFunction(combined, right[lane], first);
    }
    for (std::size_t lane = 0; lane < Lanes; ++lane) {
      right[lane] ^= roundFunction(combined, left[lane], second);
    }
  }
  // The halves change places after the last round.
  for (std::size_t lane = 0; lane < Lanes; ++lane) {
    finalPermutation(right[lane], left[lane]);
    storeBigEndian(right[lane], out + 8 * lane);
    storeBigEndian(left[lane], out + 8 * lane + 4);
  }
}

void DESPackedEngine::EncipherBlock(std::uint8_t* block) const { RunRounds<1>(block, block, 0, 2); }

void DESPackedEngine::DecipherBlock(std::uint8_t* block) const {
  RunRounds<1>(block, block, 30, -2);
}

void DESPackedEngine::DecipherBlocks(const std::uint8_t* cipher, std::uint8_t* plain,
                                     std::size_t count) const {
  constexpr std::size_t kLanes = 4;
  std::size_t i = 0;
  for (; i + kLanes <= count; i += kLanes) RunRounds<kLanes>(cipher + 8 * i, plain + 8 * i, 30, -2);
  for (; i < count; ++i) RunRounds<1>(cipher + 8 * i, plain + 8 * i, 30, -2);
}

void DESPackedEngine::Wipe() {
  volatile std::uint32_t* words = packedKeys.data();
  for (std::size_t i = 0; i < packedKeys.size(); ++i) words[i] = 0;
}

}  // namespace varnok
