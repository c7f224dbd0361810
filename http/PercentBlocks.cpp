/*
 * Percent-encodes UTF-16 text and computes the length of the result beforehand, both with 128-bit
 * registers. The two public functions pick an instruction set and reach lengthOfBlocks or
 * encodeBlocks, which must agree on what each unit costs, because the room for the output is sized
 * from the first. A block is copied, packed as ASCII or converted to UTF-8, and the last two ways
 * end in escapeBytes. Stores write whole registers, so they may spill past the units that count;
 * later stores overwrite the spill and the last one falls into kSlack.
 */
#include "http/PercentBlocks.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/Utf8Blocks.h"

namespace varnok::PercentBlocks {

#ifdef VARNOK_X86_SHUFFLES
namespace {

using namespace Utf8Blocks;

// Four bytes in a register laid out as [bytes 0-3, their high hexadecimal digits, their low
// digits, four "%"]: index bit k set when byte k is escaped; the shuffle writes each byte as
// itself or as "%" and its two digits, in order.
constexpr std::array<Shuffle, 16> kEscapeShuffles =
    shuffleTable<16>([](unsigned index, auto add) {
      // Index 0b0010 escapes only byte 1, giving 0, 12, 5, 9, 2, 3: six output bytes for four. A
      // byte adds one or three indices, so an entry has 4 to 12 and fits one register.
      for (unsigned k = 0; k < 4; ++k) {
        if (((index >> k) & 1) == 0) {
          add(k);
        } else {
          add(12);
          add(4 + k);
          add(8 + k);
        }
      }
    });

// Lanes (of eight or sixteen bits) whose value v lies in [low, low + span].
VARNOK_SSSE3_INLINE __m128i inRange16(__m128i v, int low, int span) {
  // The first subtraction wraps, so a value below `low` becomes very large, and the saturating one
  // then leaves zero only inside the range. For '0' and 9, '9' gives 9 - 9 = 0, while '/' wraps to
  // 0xFFFF and stays nonzero.
  return _mm_cmpeq_epi16(_mm_subs_epu16(_mm_sub_epi16(v, set16(low)), set16(span)),
                         _mm_setzero_si128());
}
VARNOK_SSSE3_INLINE __m128i inRange8(__m128i v, int low, int span) {
  return _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(v, set8(low)), set8(span)),
                        _mm_setzero_si128());
}

// Units that are ASCII letters or digits, which stay as they are.
VARNOK_SSSE3_INLINE __m128i plainUnits(__m128i u) {
  // Setting bit 0x20 folds upper case onto lower, so one range covers both: 'A' (0x41) becomes
  // 0x61. All 16 bits are compared, so U+0141 does not pass for a letter.
  return _mm_or_si128(inRange16(u, '0', 9), inRange16(_mm_or_si128(u, set16(0x20)), 'a', 25));
}

// Escapes the first `count` (at most 16) of the bytes in `bytes`; writes up to 16 units past the
// returned length.
VARNOK_SSSE3_INLINE std::size_t escapeBytes(__m128i bytes, std::size_t count, char16_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i plain = _mm_or_si128(inRange8(bytes, '0', 9),
                                     inRange8(_mm_or_si128(bytes, set8(0x20)), 'a', 25));
  // Clearing the bits from `count` up keeps filler bytes from being escaped; a count of 16 gives
  // the mask 0xFFFF.
  const unsigned escaped = ~static_cast<unsigned>(_mm_movemask_epi8(plain)) & ((1u << count) - 1);
  const __m128i hexDigits = _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A',
                                          'B', 'C', 'D', 'E', 'F');
  const __m128i nibble = set8(0x0F);
  // The shift carries bits between the two bytes of a 16-bit lane, so the mask has to follow it.
  // Byte 0x2F selects digits 2 and 15, which become "%2F".
  const __m128i high = _mm_shuffle_epi8(hexDigits, _mm_and_si128(_mm_srli_epi16(bytes, 4), nibble));
  const __m128i low = _mm_shuffle_epi8(hexDigits, _mm_and_si128(bytes, nibble));
  const __m128i percent = set8('%');
  // The unpacks transpose four registers into one register per group of four bytes; another
  // operand order would no longer match the indices in kEscapeShuffles.
  const __m128i bytesHigh = _mm_unpacklo_epi32(bytes, high);
  const __m128i lowPercent = _mm_unpacklo_epi32(low, percent);
  const __m128i bytesHigh2 = _mm_unpackhi_epi32(bytes, high);
  const __m128i lowPercent2 = _mm_unpackhi_epi32(low, percent);
  const __m128i quads[4] = {
      _mm_unpacklo_epi64(bytesHigh, lowPercent), _mm_unpackhi_epi64(bytesHigh, lowPercent),
      _mm_unpacklo_epi64(bytesHigh2, lowPercent2), _mm_unpackhi_epi64(bytesHigh2, lowPercent2)};
  std::size_t written = 0;
  // For a count of 6 the loop runs twice, and the second group, with two filler bytes, adds its
  // entry's count less 2.
  for (std::size_t q = 0; 4 * q < count; ++q) {
    const Shuffle& entry = kEscapeShuffles[(escaped >> (4 * q)) & 0x0F];
    const __m128i form = _mm_shuffle_epi8(quads[q], shuffleOf(entry));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + written), _mm_unpacklo_epi8(form, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + written + 8), _mm_unpackhi_epi8(form, zero));
    // Bytes past `count` are never escaped, so each of them took one unit at the end.
    written += entry.count - (4 * q + 4 > count ? 4 * q + 4 - count : 0);
  }
  return written;
}

// Eight units of which the first `count` are real; returns the units written.
VARNOK_SSSE3_INLINE std::size_t encodeEight(__m128i u, std::size_t count, char16_t* out) {
  const __m128i plain = plainUnits(u);
  if (count == 8 && _mm_movemask_epi8(plain) == 0xFFFF) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), u);
    return 8;
  }
  // With no bit from 0x80 up, each unit is its own UTF-8 byte and packing is enough. The pack
  // repeats the eight bytes in the upper half, which `count` leaves out.
  const __m128i wide = _mm_and_si128(u, set16(0xFF80));
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(wide, _mm_setzero_si128())) == 0xFFFF) {
    return escapeBytes(_mm_packus_epi16(u, u), count, out);
  }
  alignas(16) std::array<std::uint8_t, 32> utf8;
  // Each padding U+0000 takes one byte at the end, so those come off: three units of U+00E9 and
  // five of padding give 6 + 5 bytes, less 5 is 6.
  const std::size_t length = encodeUnitsOfEight(u, utf8.data()) - (8 - count);
  const __m128i first = _mm_load_si128(reinterpret_cast<const __m128i*>(utf8.data()));
  std::size_t written = escapeBytes(first, std::min<std::size_t>(length, 16), out);
  // Eight units take at most 24 bytes, so two loads are enough. A character may be split between
  // them, since each byte is escaped on its own.
  if (length > 16) {
    const __m128i rest = _mm_load_si128(reinterpret_cast<const __m128i*>(utf8.data() + 16));
    written += escapeBytes(rest, length - 16, out + written);
  }
  return written;
}

VARNOK_SSSE3_INLINE std::size_t encodeBlocks(std::u16string_view units, char16_t* out) {
  std::size_t i = 0, written = 0;
  for (; i + 16 <= units.size(); i += 16) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units.data() + i));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units.data() + i + 8));
    if ((_mm_movemask_epi8(plainUnits(first)) & _mm_movemask_epi8(plainUnits(second))) == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + written), first);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + written + 8), second);
      written += 16;
      continue;
    }
    written += encodeEight(first, 8, out + written);
    written += encodeEight(second, 8, out + written);
  }
  // At most 15 units are left here, so this runs at most twice: 11 units go as 8 and then 3.
  for (; i < units.size(); i += 8) {
    const std::size_t count = std::min<std::size_t>(8, units.size() - i);
    // Copying the tail keeps the 16-byte load from reading past the end of `units`.
    std::array<char16_t, 8> padded{};
    std::copy_n(units.data() + i, count, padded.begin());
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(padded.data()));
    written += encodeEight(block, count, out + written);
  }
  return written;
}

// Each unit's length: 1 for a letter or digit, 3 for other ASCII, 6 below 0x800, 9 above.
VARNOK_SSSE3_INLINE __m128i lengthsOfEight(__m128i u) {
  const __m128i zero = _mm_setzero_si128();
  // The terms add up per lane: '/' gives 1 + 2 = 3, U+00E9 gives 1 + 2 + 3 = 6 and U+4E2D gives 1
  // + 2 + 3 + 3 = 9.
  const __m128i escaped = _mm_andnot_si128(plainUnits(u), set16(2));
  const __m128i multiByte = _mm_andnot_si128(
      _mm_cmpeq_epi16(_mm_subs_epu16(u, set16(0x7F)), zero), set16(3));
  const __m128i threeBytes = _mm_andnot_si128(
      _mm_cmpeq_epi16(_mm_subs_epu16(u, set16(0x7FF)), zero), set16(3));
  return _mm_add_epi16(_mm_add_epi16(set16(1), escaped), _mm_add_epi16(multiByte, threeBytes));
}

VARNOK_SSSE3_INLINE std::size_t lengthOfBlocks(std::u16string_view units) {
  // Sixteen-bit sums of at most 9 per block stay exact over 2048 blocks.
  constexpr std::size_t kBlocksPerSum = 2048;
  std::size_t total = 0, i = 0, padding = 0;
  while (i < units.size()) {
    __m128i sums = _mm_setzero_si128();
    for (std::size_t b = 0; b < kBlocksPerSum && i + 8 <= units.size(); ++b, i += 8) {
      const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units.data() + i));
      sums = _mm_add_epi16(sums, lengthsOfEight(u));
    }
    // A short tail joins the current sums, which then reach at most 2049 * 9 = 18441 per lane. For
    // 11 units the padding is 5, so 15 comes off the total.
    if (i + 8 > units.size() && i < units.size()) {
      std::array<char16_t, 8> padded{};
      std::copy_n(units.data() + i, units.size() - i, padded.begin());
      sums = _mm_add_epi16(
          sums, lengthsOfEight(_mm_loadu_si128(reinterpret_cast<const __m128i*>(padded.data()))));
      padding = 8 - (units.size() - i);
      i = units.size();
    }
    // This reads its lanes as signed, so a sum above 32767 would turn negative; neighbouring lanes
    // are added into 32-bit ones.
    const __m128i pairs = _mm_madd_epi16(sums, set16(1));
    alignas(16) std::array<std::int32_t, 4> lanes;
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes.data()), pairs);
    total += static_cast<std::size_t>(lanes[0]) + static_cast<std::size_t>(lanes[1]) +
             static_cast<std::size_t>(lanes[2]) + static_cast<std::size_t>(lanes[3]);
  }
  // Each U+0000 of the padding counted three units.
  return total - 3 * padding;
}

[[gnu::target("ssse3")]] std::size_t lengthSsse3(std::u16string_view units) {
  return lengthOfBlocks(units);
}
[[gnu::target("avx2")]] std::size_t lengthAvx2(std::u16string_view units) {
  return lengthOfBlocks(units);
}
[[gnu::target("ssse3")]] std::size_t encodeSsse3(std::u16string_view units, char16_t* out) {
  return encodeBlocks(units, out);
}
[[gnu::target("avx2")]] std::size_t encodeAvx2(std::u16string_view units, char16_t* out) {
  return encodeBlocks(units, out);
}

}  // namespace
#endif  // VARNOK_X86_SHUFFLES

std::size_t encodedLength(Processor::InstructionSet set, std::u16string_view units) {
#ifdef VARNOK_X86_SHUFFLES
  // The sets are compared by their order, and one below Avx2 takes the SSSE3 path without a
  // further check.
  if (set >= Processor::InstructionSet::Avx2) return lengthAvx2(units);
  return lengthSsse3(units);
#else
  static_cast<void>(set);
  static_cast<void>(units);
  return 0;
#endif
}

// Does not check the room at `out`, so the caller has to size it with encodedLength for the same
// units first.
std::size_t encode(Processor::InstructionSet set, std::u16string_view units, char16_t* out) {
#ifdef VARNOK_X86_SHUFFLES
  if (set >= Processor::InstructionSet::Avx2) return encodeAvx2(units, out);
  return encodeSsse3(units, out);
#else
  static_cast<void>(set);
  static_cast<void>(units);
  static_cast<void>(out);
  return 0;
#endif
}

}  // namespace varnok::PercentBlocks
