// DESPackedEngine: the DES block engine on 32-bit words, a fast form of DESEngine's bit arrays.
//
// A block is two 32-bit halves, the standard's bit 1 the highest bit of the left half. The
// initial and final permutations are five shift-and-mask swaps each. Through the rounds each
// half is held in a 64-bit word as two rotations of itself, which place the six expanded bits of
// every S-box at fixed bits, so the expansion costs nothing; each round is eight lookups in
// tables that hold an S-box output already moved through P and rotated the same two ways.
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
  // Enciphers `count` blocks in place in CBC chaining: each block is first xored with `chain`
  // (8 bytes), and `chain` ends as the last cipher block.
  void EncipherChain(std::uint8_t* blocks, std::size_t count, std::uint8_t* chain) const;
  void DecipherBlock(std::uint8_t* block) const;
  void DecipherBlocks(const std::uint8_t* cipher, std::uint8_t* plain, std::size_t count) const;
  void Wipe();
  // Whether the rounds take their table indices with BMI1's bit-field extract (x86-64 only);
  // only for a processor that has it.
  void UseBitFieldExtract(bool use) { useBitFieldExtract = use; }

 private:
  // The round keys of one direction, each in both rotations: K1, K2, then K(r) xor K(r + 2)
  // for r = 1 to 16, with K17 and K18 zero.
  using RoundKeyWalk = std::array<std::uint64_t, 18>;

  static void layOutKeys(const std::uint64_t (&keys)[18], RoundKeyWalk& walk);
  template <std::size_t Lanes, bool Extract>
  void RunRounds(const std::uint8_t* in, std::uint8_t* out, const RoundKeyWalk& walk) const;
  template <bool Extract>
  void RunChain(std::uint8_t* blocks, std::size_t count, std::uint8_t* chain) const;
  template <std::size_t Lanes>
  void Run(const std::uint8_t* in, std::uint8_t* out, const RoundKeyWalk& walk) const;

  // combined[k][six]: S-box k + 1 at the six input bits (b1 highest), moved through P into the
  // positions of the round's output, in both rotations.
  std::array<std::array<std::uint64_t, 64>, 8> combined{};
  RoundKeyWalk encipherKeys{};
  RoundKeyWalk decipherKeys{};
  bool useBitFieldExtract = false;
};

}  // namespace varnok
