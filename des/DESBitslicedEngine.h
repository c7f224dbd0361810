// DESBitslicedEngine: DES decryption of many independent blocks at once, one bit per lane.
//
// A batch of 64, 128, 256 or 512 blocks is transposed so that machine word (or vector) p holds bit p
// of every block, one block per lane. The permutations then only choose words, the S-boxes are
// fixed circuits of AND, OR, XOR and NOT, and every instruction works on all blocks of the batch
// at once. The batch width is a choice of lane type: 64-bit words on any processor, 128-bit
// vectors where SSE2 is part of the build, 256-bit vectors where the processor has AVX2, 512-bit
// vectors where it has AVX-512 F.
//
// Contract:
//  - PackKeys(roundKeys) takes the round keys of DESEngine's bit-array schedule.
//  - DecipherBlocks(cipher, plain, count, width) deciphers `count` blocks (any count; the last
//    batch is filled up with unused lanes) from `cipher` into `plain`, which may be the same.
//  - Releasing is Wipe(): the key masks are overwritten.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace varnok {

class DESBitslicedEngine {
 public:
  using BitRoundKeys = std::array<std::array<std::uint8_t, 48>, 16>;
  // Lanes per batch, as a choice of lane type.
  enum class Width : std::uint8_t { Words64, Vectors128, Vectors256, Vectors512 };

  // The widths this build and processor can run, narrowest first.
  static std::vector<Width> SupportedWidths();
  static std::size_t BlocksPerBatch(Width width);

  void PackKeys(const BitRoundKeys& roundKeys);
  void DecipherBlocks(const std::uint8_t* cipher, std::uint8_t* plain, std::size_t count,
                      Width width) const;
  void Wipe();

  // Round key bits as lane masks: all ones where the bit is 1.
  using KeyMasks = std::array<std::array<std::uint64_t, 48>, 16>;

 private:
  KeyMasks keyMasks{};
};

}  // namespace varnok
