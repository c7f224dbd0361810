// DESPackedEngine: the DES block engine on 32-bit words, a fast form of DESEngine's bit arrays.
//
// A block is two 32-bit halves, the standard's bit 1 the highest bit of the left half. The
// initial and final permutations are five shift-and-mask swaps each; each round is eight lookups
// in tables that hold an S-box output already moved through P (so a round has no permutation of
// its own), xored with the left half.
//
// Contract:
//  - LoadTables(sBoxes) builds the combined tables from DESEngine's expanded S-boxes, so both
//    forms compute from the same tables; it runs once, before any block.
//  - PackKeys(roundKeys) lays out the sixteen round keys of the bit-array schedule; every block
//    afterwards runs under them.
//  - EncipherBlock / DecipherBlock transform one 8-byte block in place. DecipherBlocks deciphers
//    `count` independent blocks from `cipher` into `plain` (the two may be the same), several at
//    a time, so that the processor overlaps their rounds.
// Nothing is allocated; the keys are wiped with the engine that holds them (Wipe).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace varnok {

class DESPackedEngine {
 public:
  using ExpandedSBoxes = std::array<std::array<std::uint32_t, 64>, 8>;
  using BitRoundKeys = std::array<std::array<std::uint8_t, 48>, 16>;

  void LoadTables(const ExpandedSBoxes& sBoxes);
  void PackKeys(const BitRoundKeys& roundKeys);
  void EncipherBlock(std::uint8_t* block) const;
  void DecipherBlock(std::uint8_t* block) const;
  void DecipherBlocks(const std::uint8_t* cipher, std::uint8_t* plain, std::size_t count) const;
  void Wipe();

 private:
  template <std::size_t Lanes>
  void RunRounds(const std::uint8_t* in, std::uint8_t* out, int firstKey, int keyStep) const;

  // combined[k][six]: S-box k + 1 at the six input bits (b1 highest), moved through P into the
  // positions of the round's 32-bit output.
  std::array<std::array<std::uint32_t, 64>, 8> combined{};
  // Round r at 2r (boxes 1, 3, 5, 7) and 2r + 1 (boxes 2, 4, 6, 8), each box's six key bits in
  // bits 31-26, 23-18, 15-10 and 7-2 of its word, the places the rotated right half brings its
  // expanded bits to.
  std::array<std::uint32_t, 32> packedKeys{};
};

}  // namespace varnok
