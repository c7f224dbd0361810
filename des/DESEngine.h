// DESEngine: the DES block cipher of FIPS 46-3 with its key schedule, held privately by DES.
//
// Bits are held one per byte (bit arrays: every entry 0 or 1). A byte array becomes a bit array
// at eight entries per byte, most significant bit first, so bit n of a block or key in the
// standard's numbering (1 to 64) is entry n - 1. Every permutation is an indexed copy through a
// table of zero-based positions.
//
// Contract:
//  - PrepareKey(keyText) makes the round keys the schedule of keyText, and does no work when
//    keyText equals (code unit for code unit, so letter case counts) the last key text prepared.
//    The empty text, also on a fresh engine, stands for the all-zero key.
//  - The key is the first count ANSI bytes of keyText, count being its length in characters
//    capped at 8, followed by zero bytes up to 8. In a double-byte code page fewer than all of
//    the key's bytes may take part; where the ANSI form has fewer bytes than count (a surrogate
//    pair becomes one "?"), the bytes it has are used. The lowest bit of each key byte never
//    takes part and no parity is checked.
//  - EncipherBlock / DecipherBlock replace the eight bytes of a block by their DES encryption or
//    decryption under the prepared round keys. They allocate nothing.
//  - Releasing the engine wipes the round keys and the last key text from memory.
//
// The engine keeps its scratch arrays in the instance, so it is not re-entrant: one thread at a
// time, and no call into it from inside another of its calls.
//
// Paths: the bit arrays above are the reference form. The same indexed copies also run as byte
// shuffles with constant control vectors (SSSE3, or AVX2's three-operand forms) on x86
// processors that have them, and the whole cipher runs on packed 32-bit halves with combined
// tables (DESPackedEngine.h) on any processor. Many independent blocks (DecipherBlocks) are
// deciphered several at a time on the packed halves, or bitsliced (DESBitslicedEngine.h) in
// batches of 64, 128 or 256. Every path gives the same results and all of them share the round
// keys that PrepareKey computes as bit arrays; a new engine takes the fastest paths the build and
// the processor support.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "des/DESBitslicedEngine.h"
#include "des/DESPackedEngine.h"
#include "platform/Text.h"

namespace varnok {

class DESEngine {
 public:
  using Block = std::array<std::uint8_t, 8>;

  // Fills the tables; the round keys start all zero and the last key empty.
  DESEngine();
  ~DESEngine();
  DESEngine(const DESEngine&) = default;
  DESEngine& operator=(const DESEngine&) = default;

  void PrepareKey(const Text& keyText);
  // Makes the next PrepareKey compute the schedule, whatever key it is given.
  void ForgetKey() { lastKeyScheduled = false; }
  void EncipherBlock(Block& block);
  // Enciphers `count` blocks in place in CBC chaining: each block is xored with `chain` and
  // enciphered, and becomes the next `chain`.
  void EncipherChain(std::uint8_t* blocks, std::size_t count, Block& chain);
  void DecipherBlock(Block& block);
  // Deciphers `count` independent blocks (no chaining) from `cipher` into `plain`, which may be
  // the same bytes.
  void DecipherBlocks(const std::uint8_t* cipher, std::uint8_t* plain, std::size_t count);

  // How EncipherBlock and DecipherBlock run: Portable is the bit-array reference form.
  // Packed is DESPackedEngine; PackedBmi the same with BMI1's bit-field extract (x86-64).
  enum class InstructionSet : std::uint8_t { Portable, Ssse3, Avx2, Packed, PackedBmi };
  // The paths this processor can run, Portable first and the fastest last.
  static std::vector<InstructionSet> SupportedInstructionSets();
  // Makes the block operations run on `set`, which must be one of SupportedInstructionSets().
  void UseInstructionSet(InstructionSet set) {
    instructionSet = set;
    packedEngine.UseBitFieldExtract(set == InstructionSet::PackedBmi);
  }

  // How DecipherBlocks works through its blocks: OneByOne is DecipherBlock in turn (on the
  // instruction set above), PackedLanes runs four blocks side by side on packed halves, and
  // Bitsliced runs batches of the given width. Automatic picks by the number of blocks.
  enum class BatchPath : std::uint8_t { OneByOne, PackedLanes, Bitsliced, Automatic };
  struct BatchChoice {
    BatchPath path = BatchPath::Automatic;
    DESBitslicedEngine::Width width = DESBitslicedEngine::Width::Words64;
  };
  // Every fixed choice this build and processor can run, OneByOne first.
  static std::vector<BatchChoice> SupportedBatchChoices();
  void UseBatchChoice(BatchChoice choice) { batchChoice = choice; }

 private:
  // The bit arrays one block operation works on; each of the two operations has its own set.
  struct ScratchSet {
    std::array<std::uint8_t, 64> blockBits;
    std::array<std::uint8_t, 32> leftBits;
    std::array<std::uint8_t, 32> rightBits;
    std::array<std::uint8_t, 48> keyedBits;
    std::array<std::uint8_t, 32> sBoxBits;
    std::array<std::uint8_t, 32> newRightBits;
    std::array<std::uint8_t, 64> preOutput;
  };
  enum class Direction : std::uint8_t { Encipher, Decipher };

  bool usesPackedEngine() const {
    return instructionSet == InstructionSet::Packed || instructionSet == InstructionSet::PackedBmi;
  }

  // Clears entries 0 to 8 * count - 1 of bits and sets those whose bit is set in the first
  // count bytes; later entries keep what they held. A count of 0 reads no byte.
  void ExpandBits(std::span<const std::uint8_t> bytes, std::int32_t count,
                  std::span<std::uint8_t> bits);
  // Writes byte i, for i below count, from entries 8i to 8i + 7; an entry counts only when it
  // is exactly 1.
  void PackBits(std::span<const std::uint8_t> bits, std::int32_t count,
                std::span<std::uint8_t> bytes);
  void LoadTables();
  void ComputeSchedule(const Text& keyText);
  void RunRounds(Block& block, ScratchSet& set, Direction direction);
  // Lays the round keys out as the shuffled rounds use them.
  void ArrangeShuffledKeys();

  std::array<std::uint8_t, 64> ipTable;
  std::array<std::uint8_t, 64> ipInvTable;
  std::array<std::uint8_t, 56> pc1Table;
  std::array<std::uint8_t, 48> pc2Table;
  // Rotation count of round r at index r - 1.
  std::array<std::uint8_t, 16> keyShifts;
  // sBoxes[k][b1 b2 b3 b4 b5 b6 as a 6-bit number, b1 highest]: the four output bits of box
  // k + 1, most significant first in memory, stored as one 32-bit value so one copy moves them.
  std::array<std::array<std::uint32_t, 64>, 8> sBoxes;
  // Round key K(r) at index r - 1.
  std::array<std::array<std::uint8_t, 48>, 16> roundKeys{};
  // The same round keys laid out for the shuffled rounds: eight groups of eight entries, each
  // the six of one S-box in reverse order and two zeros.
  std::array<std::array<std::uint8_t, 64>, 16> shuffledRoundKeys{};
  InstructionSet instructionSet;
  BatchChoice batchChoice;
  // The widest bitsliced width the processor runs, for BatchPath::Automatic.
  DESBitslicedEngine::Width widestWidth;
  // The fast forms, keyed from roundKeys whenever the schedule is computed.
  DESPackedEngine packedEngine;
  DESBitslicedEngine bitslicedEngine;
  Text lastKey;
  bool lastKeyScheduled = true;  // the round keys are lastKey's schedule
  static constexpr std::array<std::uint8_t, 64> zeroBits{};
  ScratchSet encryptionSet;
  ScratchSet decryptionSet;
};

}  // namespace varnok
