#include "des/DESBitslicedEngine.h"

#include <climits>
#include <cstring>
#include <type_traits>
#include <utility>

#include "des/DESTables.h"
#include "platform/Processor.h"

// 256-bit lanes on every x86 target. On 64-bit Windows GCC cannot realign the stack to 32 bytes,
// so the Windows builds assemble every aligned vector move as an unaligned one
// (cmake/Windows.cmake), which is as fast on aligned data and sound on any other.
#if defined(VARNOK_X86_SHUFFLES)
#define VARNOK_BITSLICE_256 1
#endif
#if defined(__SSE2__)
#define VARNOK_BITSLICE_128 1
#endif
// 512-bit lanes need AVX-512 F; the processor is asked at run time.
#if defined(VARNOK_BITSLICE_256) && defined(__x86_64__)
#define VARNOK_BITSLICE_512 1
#endif

// The helpers below pass 256-bit vectors by value, which GCC notes as an ABI difference when AVX
// is off; every one of them is always inlined into its entry point, so no such call exists.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace varnok {
namespace {

using namespace des_tables;

#define VARNOK_INLINE [[gnu::always_inline]] inline

// Lane types: one 64-bit word, or GCC vectors of two or four of them. All use the same
// operators, so one template serves every width.
using Words64 = std::uint64_t;
typedef std::uint64_t Vectors128 __attribute__((vector_size(16)));
typedef std::uint64_t Vectors256 __attribute__((vector_size(32)));
typedef std::uint64_t Vectors512 __attribute__((vector_size(64)));

template <typename V>
constexpr std::size_t kGroups = sizeof(V) * CHAR_BIT / 64;  // 64-bit groups in a V

template <typename V>
VARNOK_INLINE V broadcast(std::uint64_t word) {
  if constexpr (std::is_same_v<V, Words64>) {
    return word;
  } else {
    return V{} + word;
  }
}

// Transposes 64 x 64 bits in every 64-bit group of the lanes: bit 63 - j of word i changes
// places with bit 63 - i of word j. Applying it twice restores the input.
template <typename V>
VARNOK_INLINE void transpose(V (&words)[64]) {
  std::uint64_t mask = 0x00000000FFFFFFFFull;
  for (unsigned j = 32; j != 0; j >>= 1, mask ^= mask << j) {
    for (unsigned k = 0; k < 64; k = ((k | j) + 1) & ~j) {
      const V moved = (words[k] ^ (words[k | j] >> j)) & mask;
      words[k] ^= moved;
      words[k | j] ^= moved << j;
    }
  }
}

// --- S-boxes as circuits ----------------------------------------------------------------------
//
// Output bit q of box k, for each of the sixteen values of (b1, b6, b2, b3), is a function of
// (b4, b5): a 4-bit truth table c, bit 2 b4 + b5 of which is the output at those inputs. The
// circuit is the OR over the sixteen of (minterm of b1 b6 b2 b3) AND (function c of b4 b5).

constexpr unsigned sBoxOutput(std::size_t box, unsigned six, unsigned bit) {
  const unsigned row = ((six >> 4) & 2) | (six & 1);
  const unsigned column = (six >> 1) & 15;
  return (kSubstitutionBoxes[box][row * 16 + column] >> (3 - bit)) & 1;
}

struct TruthTables {
  std::uint8_t code[8][4][16];
};

constexpr TruthTables makeTruthTables() {
  TruthTables tables{};
  for (std::size_t box = 0; box < 8; ++box) {
    for (unsigned bit = 0; bit < 4; ++bit) {
      for (unsigned term = 0; term < 16; ++term) {
        // term holds b1 b6 b2 b3, b1 highest.
        const unsigned b1 = term >> 3, b6 = (term >> 2) & 1, b2 = (term >> 1) & 1, b3 = term & 1;
        unsigned code = 0;
        for (unsigned e = 0; e < 4; ++e) {
          const unsigned b4 = e >> 1, b5 = e & 1;
          const unsigned six = b1 << 5 | b2 << 4 | b3 << 3 | b4 << 2 | b5 << 1 | b6;
          code |= sBoxOutput(box, six, bit) << e;
        }
        tables.code[box][bit][term] = static_cast<std::uint8_t>(code);
      }
    }
  }
  return tables;
}

constexpr TruthTables kTruthTables = makeTruthTables();

// P-inverse: the position of the round output that S-box output bit i feeds.
constexpr std::array<std::uint8_t, 32> kPermutationTarget = [] {
  std::array<std::uint8_t, 32> target{};
  for (std::uint8_t i = 0; i < 32; ++i) target[kPermutation[i]] = i;
  return target;
}();

template <std::size_t Box, std::size_t Bit, typename V, std::size_t... Term>
VARNOK_INLINE V outputBit(const V (&minterms)[16], const V (&functions)[16],
                          std::index_sequence<Term...>) {
  return ((minterms[Term] & functions[kTruthTables.code[Box][Bit][Term]]) | ...);
}

// The box's four outputs, most significant first, from its six inputs b1 to b6.
template <std::size_t Box, typename V>
VARNOK_INLINE void substitute(const V (&in)[6], V (&out)[4]) {
  const V ones = broadcast<V>(~std::uint64_t{0});
  const V b1 = in[0], b2 = in[1], b3 = in[2], b4 = in[3], b5 = in[4], b6 = in[5];
  const V rows[4] = {~(b1 | b6), ~b1 & b6, b1 & ~b6, b1 & b6};
  const V columns[4] = {~(b2 | b3), ~b2 & b3, b2 & ~b3, b2 & b3};
  V minterms[16];
  for (unsigned term = 0; term < 16; ++term) minterms[term] = rows[term >> 2] & columns[term & 3];
  // Every function of (b4, b5), indexed by its truth table (bit 2 b4 + b5).
  const V both = b4 & b5, either = b4 | b5, differ = b4 ^ b5;
  const V onlyB4 = b4 & ~b5, onlyB5 = ~b4 & b5;
  const V functions[16] = {V{},  ~either, onlyB5, ~b4,     onlyB4, ~b5,     differ, ~both,
                           both, ~differ, b5,     ~onlyB4, b4,     ~onlyB5, either, ones};
  constexpr auto terms = std::make_index_sequence<16>{};
  out[0] = outputBit<Box, 0>(minterms, functions, terms);
  out[1] = outputBit<Box, 1>(minterms, functions, terms);
  out[2] = outputBit<Box, 2>(minterms, functions, terms);
  out[3] = outputBit<Box, 3>(minterms, functions, terms);
}

template <std::size_t Box, typename V>
VARNOK_INLINE void applyBox(V* left, const V* right, const std::uint64_t* key) {
  V in[6];
  for (std::size_t b = 0; b < 6; ++b) {
    in[b] = right[kExpansion[6 * Box + b]] ^ broadcast<V>(key[6 * Box + b]);
  }
  V out[4];
  substitute<Box>(in, out);
  for (std::size_t bit = 0; bit < 4; ++bit) left[kPermutationTarget[4 * Box + bit]] ^= out[bit];
}

// left ^= f(right, key)
template <typename V, std::size_t... Box>
VARNOK_INLINE void feistel(V* left, const V* right, const std::uint64_t* key,
                           std::index_sequence<Box...>) {
  (applyBox<Box>(left, right, key), ...);
}

template <typename V>
VARNOK_INLINE void decipherSlices(V (&slices)[64], const DESBitslicedEngine::KeyMasks& keys) {
  V halves[2][32];
  for (std::size_t i = 0; i < 32; ++i) {
    halves[0][i] = slices[kInitialPermutation[i] - 1];
    halves[1][i] = slices[kInitialPermutation[32 + i] - 1];
  }
  V* left = halves[0];
  V* right = halves[1];
  for (std::size_t round = 16; round-- > 0;) {
    feistel(left, right, keys[round].data(), std::make_index_sequence<8>{});
    std::swap(left, right);
  }
  // The halves change places after the last round: the output is IP-inverse of R16 L16.
  for (std::size_t i = 0; i < 64; ++i) {
    const std::size_t source = kInverseInitialPermutation[i] - 1;
    slices[i] = source < 32 ? right[source] : left[source - 32];
  }
}

// One batch: lane group g, bit 63 - k of each word, is block 64 g + k.
template <typename V>
VARNOK_INLINE void decipherBatch(const std::uint8_t* cipher, std::uint8_t* plain, std::size_t count,
                                 const DESBitslicedEngine::KeyMasks& keys) {
  constexpr std::size_t groups = kGroups<V>;
  std::uint64_t words[64][groups] = {};
  for (std::size_t block = 0; block < count; ++block) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < 8; ++i) word = word << 8 | cipher[8 * block + i];
    words[block % 64][block / 64] = word;
  }
  V slices[64];
  std::memcpy(slices, words, sizeof slices);
  transpose(slices);
  decipherSlices(slices, keys);
  transpose(slices);
  std::memcpy(words, slices, sizeof slices);
  for (std::size_t block = 0; block < count; ++block) {
    const std::uint64_t word = words[block % 64][block / 64];
    for (std::size_t i = 0; i < 8; ++i)
      plain[8 * block + i] = static_cast<std::uint8_t>(word >> (56 - 8 * i));
  }
}

template <typename V>
VARNOK_INLINE void decipherAll(const std::uint8_t* cipher, std::uint8_t* plain, std::size_t count,
                               const DESBitslicedEngine::KeyMasks& keys) {
  constexpr std::size_t perBatch = 64 * kGroups<V>;
  for (std::size_t done = 0; done < count; done += perBatch) {
    const std::size_t blocks = count - done < perBatch ? count - done : perBatch;
    decipherBatch<V>(cipher + 8 * done, plain + 8 * done, blocks, keys);
  }
}

void decipherWords64(const std::uint8_t* cipher, std::uint8_t* plain, std::size_t count,
                     const DESBitslicedEngine::KeyMasks& keys) {
  decipherAll<Words64>(cipher, plain, count, keys);
}

#ifdef VARNOK_BITSLICE_128
void decipherVectors128(const std::uint8_t* cipher, std::uint8_t* plain, std::size_t count,
                        const DESBitslicedEngine::KeyMasks& keys) {
  decipherAll<Vectors128>(cipher, plain, count, keys);
}
#endif

#ifdef VARNOK_BITSLICE_256
[[gnu::target("avx2")]] void decipherVectors256(const std::uint8_t* cipher, std::uint8_t* plain,
                                                std::size_t count,
                                                const DESBitslicedEngine::KeyMasks& keys) {
  decipherAll<Vectors256>(cipher, plain, count, keys);
}
#endif

#ifdef VARNOK_BITSLICE_512
// AVX-512 also gives three-input logic (vpternlogq): the S-box circuits' AND-OR chains take one
// instruction per pair.
[[gnu::target("avx512f")]] void decipherVectors512(const std::uint8_t* cipher, std::uint8_t* plain,
                                                   std::size_t count,
                                                   const DESBitslicedEngine::KeyMasks& keys) {
  decipherAll<Vectors512>(cipher, plain, count, keys);
}
#endif

#undef VARNOK_INLINE

}  // namespace

std::vector<DESBitslicedEngine::Width> DESBitslicedEngine::SupportedWidths() {
  std::vector<Width> widths{Width::Words64};
#ifdef VARNOK_BITSLICE_128
  widths.push_back(Width::Vectors128);
#endif
#ifdef VARNOK_BITSLICE_256
  if (Processor::hasAvx2()) widths.push_back(Width::Vectors256);
#endif
#ifdef VARNOK_BITSLICE_512
  if (Processor::hasAvx512()) widths.push_back(Width::Vectors512);
#endif
  return widths;
}

std::size_t DESBitslicedEngine::BlocksPerBatch(Width width) {
  switch (width) {
    case Width::Vectors512:
      return 512;
    case Width::Vectors256:
      return 256;
    case Width::Vectors128:
      return 128;
    case Width::Words64:
      break;
  }
  return 64;
}

void DESBitslicedEngine::PackKeys(const BitRoundKeys& roundKeys) {
  for (std::size_t r = 0; r < 16; ++r) {
    for (std::size_t b = 0; b < 48; ++b)
      keyMasks[r][b] = roundKeys[r][b] == 1 ? ~std::uint64_t{0} : 0;
  }
}

void DESBitslicedEngine::DecipherBlocks(const std::uint8_t* cipher, std::uint8_t* plain,
                                        std::size_t count, Width width) const {
  switch (width) {
#ifdef VARNOK_BITSLICE_512
    case Width::Vectors512:
      return decipherVectors512(cipher, plain, count, keyMasks);
#endif
#ifdef VARNOK_BITSLICE_256
    case Width::Vectors256:
      return decipherVectors256(cipher, plain, count, keyMasks);
#endif
#ifdef VARNOK_BITSLICE_128
    case Width::Vectors128:
      return decipherVectors128(cipher, plain, count, keyMasks);
#endif
    default:
      return decipherWords64(cipher, plain, count, keyMasks);
  }
}

void DESBitslicedEngine::Wipe() {
  for (auto& round : keyMasks) {
    volatile std::uint64_t* masks = round.data();
    for (std::size_t b = 0; b < round.size(); ++b) masks[b] = 0;
  }
}

}  // namespace varnok
