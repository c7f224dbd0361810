// Utf8Blocks: building blocks of the converters that take eight or sixteen units at a time with
// SSSE3 shuffles (and the same code built for AVX2). Each function is inlined into a caller
// built for SSSE3 or AVX2; callers choose at run time through Processor.
#pragma once

#include "platform/Processor.h"

#ifdef VARNOK_X86_SHUFFLES

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#define VARNOK_SSSE3_INLINE [[gnu::always_inline, gnu::target("ssse3")]] inline

namespace varnok::Utf8Blocks {

// A byte shuffle and the number of bytes or units it keeps.
struct alignas(16) Shuffle {
  std::array<std::uint8_t, 16> bytes;
  std::uint8_t count;
};

VARNOK_SSSE3_INLINE __m128i shuffleOf(const Shuffle& entry) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(entry.bytes.data()));
}

VARNOK_SSSE3_INLINE __m128i set16(int value) { return _mm_set1_epi16(static_cast<short>(value)); }
VARNOK_SSSE3_INLINE __m128i set8(int value) { return _mm_set1_epi8(static_cast<char>(value)); }

// A table of N shuffles: entry i keeps, in order, the bytes that keep(i, add) hands to add, and
// zeroes the rest; its count is the number of bytes kept divided by `bytesPerCount`.
template <std::size_t N, std::size_t bytesPerCount = 1, typename Keep>
constexpr std::array<Shuffle, N> shuffleTable(Keep keep) {
  std::array<Shuffle, N> table{};
  for (unsigned index = 0; index < N; ++index) {
    Shuffle& entry = table[index];
    entry.bytes.fill(0x80);
    std::size_t used = 0;
    keep(index, [&entry, &used](unsigned byte) {
      entry.bytes[used++] = static_cast<std::uint8_t>(byte);
    });
    entry.count = static_cast<std::uint8_t>(used / bytesPerCount);
  }
  return table;
}

// Encoding: four units in 32-bit lanes of [first, second, third, 0] bytes. Index bits 0 to 3 say
// which of the four take two bytes or more, bits 4 to 7 which take three; the shuffle keeps
// each unit's bytes, in order, and `count` is their number.
inline constexpr std::array<Shuffle, 256> kEncodeShuffles =
    shuffleTable<256>([](unsigned index, auto add) {
      for (unsigned unit = 0; unit < 4; ++unit) {
        const unsigned length = 1 + ((index >> unit) & 1) + ((index >> (unit + 4)) & 1);
        for (unsigned b = 0; b < length; ++b) add(4 * unit + b);
      }
    });

// The UTF-8 forms of eight units, each taken on its own (a surrogate half takes three bytes
// like any unit of 0x800 and above): at most 24 bytes, written with two
// 16-byte stores (so up to out + 28 is touched). Returns the number of bytes.
VARNOK_SSSE3_INLINE std::size_t encodeUnitsOfEight(__m128i u, std::uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i oneByte = _mm_cmpeq_epi16(_mm_subs_epu16(u, set16(0x7F)), zero);
  const __m128i upToTwo = _mm_cmpeq_epi16(_mm_subs_epu16(u, set16(0x7FF)), zero);
  const __m128i last = _mm_or_si128(_mm_and_si128(u, set16(0x3F)), set16(0x80));
  const __m128i middle =
      _mm_or_si128(_mm_and_si128(_mm_srli_epi16(u, 6), set16(0x3F)), set16(0x80));
  const __m128i leadOfTwo = _mm_or_si128(_mm_srli_epi16(u, 6), set16(0xC0));
  const __m128i leadOfThree = _mm_or_si128(_mm_srli_epi16(u, 12), set16(0xE0));
  const __m128i first = _mm_or_si128(
      _mm_and_si128(oneByte, u),
      _mm_or_si128(_mm_andnot_si128(oneByte, _mm_and_si128(upToTwo, leadOfTwo)),
                   _mm_andnot_si128(upToTwo, leadOfThree)));
  const __m128i second = _mm_or_si128(_mm_and_si128(upToTwo, last), _mm_andnot_si128(upToTwo, middle));
  const __m128i firstTwo = _mm_or_si128(first, _mm_slli_epi16(second, 8));
  const __m128i lanesLow = _mm_unpacklo_epi16(firstTwo, last);
  const __m128i lanesHigh = _mm_unpackhi_epi16(firstTwo, last);
  // Bits 0 to 7: the unit takes two bytes or more; bits 8 to 15: it takes three.
  const unsigned longer =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(oneByte, upToTwo))) ^ 0xFFFFu;
  const Shuffle& low = kEncodeShuffles[(longer & 0x0F) | ((longer >> 4) & 0xF0)];
  const Shuffle& high = kEncodeShuffles[((longer >> 4) & 0x0F) | ((longer >> 8) & 0xF0)];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(lanesLow, shuffleOf(low)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + low.count),
                   _mm_shuffle_epi8(lanesHigh, shuffleOf(high)));
  return std::size_t{low.count} + high.count;
}

}  // namespace varnok::Utf8Blocks

#endif  // VARNOK_X86_SHUFFLES
