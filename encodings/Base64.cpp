#include "encodings/Base64.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Processor.h"
#include "platform/WrittenUnits.h"

#ifdef VARNOK_X86_SHUFFLES
#include <immintrin.h>
#endif
// The 512-bit paths need x86-64. On Windows, where GCC cannot align 64-byte stack slots, the
// Windows builds assemble every aligned vector move as an unaligned one (cmake/Windows.cmake).
#if defined(VARNOK_X86_SHUFFLES) && defined(__x86_64__)
#define VARNOK_BASE64_512 1
#endif

namespace varnok {
namespace {

// The 64 digits in value order, then the pad.
constexpr std::u16string_view kAlphabet =
    u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
constexpr std::uint8_t kPadPosition = 64;
constexpr std::uint8_t kNotFound = 0xFF;

// Zero-based position in kAlphabet of every code unit below 128; kNotFound elsewhere.
constexpr std::array<std::uint8_t, 128> alphabetPositions() {
  std::array<std::uint8_t, 128> positions{};
  positions.fill(kNotFound);
  std::uint8_t position = 0;
  for (const char16_t letter : kAlphabet) positions[letter] = position++;
  return positions;
}
constexpr std::array<std::uint8_t, 128> kAlphabetPositions = alphabetPositions();

// The two digits of every 12-bit value, first digit first: the encoder writes two digits with
// one 4-byte copy.
using DigitPair = std::array<char16_t, 2>;
constexpr std::array<DigitPair, 4096> digitPairs() {
  std::array<DigitPair, 4096> pairs{};
  for (std::size_t v = 0; v < pairs.size(); ++v) pairs[v] = {kAlphabet[v >> 6], kAlphabet[v & 63]};
  return pairs;
}
constexpr std::array<DigitPair, 4096> kDigitPairs = digitPairs();

// The 6-bit value of every code unit below 256 in bits 0 to 5, or kNotDigit for the pad and for
// every character outside the alphabet; four lookups or-ed together show at once whether a
// group is four plain digits.
constexpr std::uint32_t kNotDigit = 0x100;
constexpr std::array<std::uint32_t, 256> digitValues() {
  std::array<std::uint32_t, 256> values{};
  values.fill(kNotDigit);
  for (std::size_t v = 0; v < 64; ++v) values[kAlphabet[v]] = static_cast<std::uint32_t>(v);
  return values;
}
constexpr std::array<std::uint32_t, 256> kDigitValues = digitValues();

std::uint32_t digitValue(char16_t unit) { return unit < 256 ? kDigitValues[unit] : kNotDigit; }

std::uint8_t alphabetPosition(char16_t unit) {
  return unit < kAlphabetPositions.size() ? kAlphabetPositions[unit] : kNotFound;
}

// The text with every CR LF pair removed in one left-to-right pass.
std::u16string withoutLineBreaks(const std::u16string& text) {
  std::u16string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
      ++i;
      continue;
    }
    result.push_back(text[i]);
  }
  return result;
}

#ifdef VARNOK_X86_SHUFFLES

#ifdef VARNOK_BASE64_512
// Tables of the 512-bit paths: byte permutes and lookups.
using Vector64 = std::array<std::uint8_t, 64>;
constexpr Vector64 kAlphabetBytes = [] {
  Vector64 bytes{};
  for (std::size_t v = 0; v < 64; ++v) bytes[v] = static_cast<std::uint8_t>(kAlphabet[v]);
  return bytes;
}();
// Every group a b c of three bytes as the 32-bit lane (b, a, c, b).
constexpr Vector64 kSpreadGroups = [] {
  Vector64 order{};
  for (std::size_t g = 0; g < 16; ++g) {
    const auto a = static_cast<std::uint8_t>(3 * g);
    order[4 * g] = a + 1;
    order[4 * g + 1] = a;
    order[4 * g + 2] = a + 2;
    order[4 * g + 3] = a + 1;
  }
  return order;
}();
// The low bytes of 64 units held in two vectors.
constexpr Vector64 kLowBytes = [] {
  Vector64 order{};
  for (std::size_t i = 0; i < 64; ++i) order[i] = static_cast<std::uint8_t>(2 * i);
  return order;
}();
// The value of every character below 128, or 0x80 outside the alphabet and for the pad.
constexpr std::array<std::uint8_t, 128> kDigitValueBytes = [] {
  std::array<std::uint8_t, 128> values{};
  values.fill(0x80);
  for (std::size_t v = 0; v < 64; ++v) values[kAlphabet[v]] = static_cast<std::uint8_t>(v);
  return values;
}();
// The three bytes of every 24-bit group held in a 32-bit lane, most significant first.
constexpr Vector64 kGatherGroups = [] {
  Vector64 order{};
  for (std::size_t g = 0; g < 16; ++g) {
    for (std::size_t b = 0; b < 3 && 3 * g + b < 48; ++b) {
      order[3 * g + b] = static_cast<std::uint8_t>(4 * g + 2 - b);
    }
  }
  return order;
}();

#endif  // VARNOK_BASE64_512

// Sixteen digits from twelve bytes: every 24-bit group spread into four 6-bit values, which a
// shuffle of a small offset table turns into the alphabet's characters.
[[gnu::target("ssse3")]] std::size_t encodeWholeGroupsSsse3(const std::uint8_t* in, std::size_t n,
                                                             std::size_t readable, char16_t* out) {
  const __m128i spread = _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  // Offsets from a 6-bit value to its character, chosen by the value's range (see below).
  const __m128i offsets = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                        '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                        '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  const __m128i zero = _mm_setzero_si128();
  std::size_t p = 0;
  // Sixteen bytes are read for twelve used.
  for (; p + 12 <= n && p + 16 <= readable; p += 12, out += 16) {
    const __m128i bytes =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + p)), spread);
    const __m128i high = _mm_mulhi_epu16(_mm_and_si128(bytes, _mm_set1_epi32(0x0FC0FC00)),
                                         _mm_set1_epi32(0x04000040));
    const __m128i low = _mm_mullo_epi16(_mm_and_si128(bytes, _mm_set1_epi32(0x003F03F0)),
                                        _mm_set1_epi32(0x01000010));
    const __m128i values = _mm_or_si128(high, low);
    // 0-25 pick entry 13, 26-51 entry 0, 52-61 entries 1-10, 62 entry 11 and 63 entry 12.
    __m128i range = _mm_subs_epu8(values, _mm_set1_epi8(51));
    range = _mm_or_si128(range, _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), values),
                                              _mm_set1_epi8(13)));
    const __m128i digits = _mm_add_epi8(_mm_shuffle_epi8(offsets, range), values);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(digits, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(digits, zero));
  }
  return p;
}

// The constants of decodeDigitBlockSsse3, made once before a loop over blocks.
struct DigitBlockConstants {
  // A character is a digit exactly when the entries of its low and high nibble share no bit;
  // units above 255 saturate to 255, which is none.
  __m128i lowNibbleClass;
  __m128i highNibbleClass;
  // What to add to a digit's character to get its value, by high nibble ("/" has its own).
  __m128i toValue;
  __m128i nibble;
  __m128i slash;
  __m128i pairWeights;
  __m128i groupWeights;
  __m128i gather;

  [[gnu::target("ssse3"), gnu::always_inline]] static DigitBlockConstants make() {
    return {_mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                          0x1B, 0x1B, 0x1B, 0x1A),
            _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                          0x10, 0x10, 0x10, 0x10),
            _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0),
            _mm_set1_epi8(0x0F),
            _mm_set1_epi8('/'),
            _mm_set1_epi32(0x01400140),
            _mm_set1_epi32(0x00011000),
            _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1)};
  }
};

// The twelve bytes of sixteen characters held one per byte (in the low 12 bytes of the result),
// and whether all sixteen are digits of the alphabet (the bytes mean nothing otherwise). Both are
// computed whatever the characters, so that the constants stay out of a loop's rare exit.
struct DigitBlock {
  __m128i bytes;
  bool allDigits;
};
[[gnu::target("ssse3"), gnu::always_inline]] inline DigitBlock decodeDigitBlockSsse3(
    const DigitBlockConstants& c, __m128i units) {
  const __m128i highNibbles = _mm_and_si128(_mm_srli_epi32(units, 4), c.nibble);
  const __m128i lowNibbles = _mm_and_si128(units, c.nibble);
  const __m128i classes = _mm_and_si128(_mm_shuffle_epi8(c.lowNibbleClass, lowNibbles),
                                        _mm_shuffle_epi8(c.highNibbleClass, highNibbles));
  const __m128i isSlash = _mm_cmpeq_epi8(units, c.slash);
  const __m128i values =
      _mm_add_epi8(units, _mm_shuffle_epi8(c.toValue, _mm_add_epi8(isSlash, highNibbles)));
  const __m128i pairs = _mm_maddubs_epi16(values, c.pairWeights);
  const __m128i groups = _mm_madd_epi16(pairs, c.groupWeights);
  return {_mm_shuffle_epi8(groups, c.gather),
          _mm_movemask_epi8(_mm_cmpeq_epi8(classes, _mm_setzero_si128())) == 0xFFFF};
}

// Sixteen units as sixteen bytes, each unit above 255 as 255.
[[gnu::target("ssse3"), gnu::always_inline]] inline __m128i packedUnits(const char16_t* in) {
  return _mm_packus_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8)));
}

// Twelve bytes from sixteen units when all sixteen are digits of the alphabet; returns the units
// used, a multiple of 16, stopping before the first block of sixteen holding anything else (a
// pad, a line break, a foreign character). Writes 16 bytes for every 12 it yields.
[[gnu::target("ssse3")]] std::size_t decodeDigitBlocksSsse3(const char16_t* in, std::size_t count,
                                                             std::uint8_t* out) {
  const DigitBlockConstants constants = DigitBlockConstants::make();
  std::size_t q = 0;
  for (; q + 16 <= count; q += 16, out += 12) {
    const DigitBlock block = decodeDigitBlockSsse3(constants, packedUnits(in + q));
    if (!block.allDigits) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), block.bytes);
  }
  return q;
}

// Where a text's last units are moved to the front of a block: a window of 16 from offset
// 16 - count picks the last `count` of sixteen loaded bytes and zeroes the rest...
constexpr std::array<std::uint8_t, 32> kShiftWindow = [] {
  std::array<std::uint8_t, 32> window{};
  for (std::size_t j = 0; j < 32; ++j) window[j] = j < 16 ? static_cast<std::uint8_t>(j) : 0x80;
  return window;
}();
// ... and a window of 16 from offset 16 - kept fills the places from `kept` on with the digit "A".
constexpr std::array<std::uint8_t, 32> kFillWindow = [] {
  std::array<std::uint8_t, 32> window{};
  for (std::size_t j = 16; j < 32; ++j) window[j] = 'A';
  return window;
}();

// The last 1 to 16 units of a text, starting at a group, decoded as one block: the missing
// characters of a short last group count as "A", and a pad or two ending a whole last group
// count as "A" while that group yields one or two bytes fewer. Returns the bytes written (16 are
// stored), or 0 when the units hold anything else, which the groups then take one at a time.
// The 16 units that end the text are read, so the text must be at least 16 units long.
[[gnu::target("ssse3")]] std::size_t decodeLastUnitsSsse3(const char16_t* end, std::size_t count,
                                                           std::uint8_t* out) {
  std::size_t pads = 0;
  if (count % 4 == 0 && end[-1] == u'=') pads = end[-2] == u'=' ? 2 : 1;
  const std::size_t kept = count - pads;
  const __m128i last = _mm_shuffle_epi8(
      packedUnits(end - 16),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kShiftWindow.data() + 16 - count)));
  const __m128i fill =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFillWindow.data() + 16 - kept));
  const __m128i units =
      _mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi8(fill, _mm_set1_epi8('A')), last), fill);
  const DigitBlock block = decodeDigitBlockSsse3(DigitBlockConstants::make(), units);
  if (!block.allDigits) return 0;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), block.bytes);
  return (count + 3) / 4 * 3 - pads;
}

#ifdef VARNOK_BASE64_512

// GCC 12's AVX-512 intrinsics start their unmasked forms from a deliberately undefined vector,
// which it then reports as maybe uninitialized (GCC bug 105593).
#pragma GCC diagnostic push
#if !defined(__clang__)  // clang (and clang-tidy) has no such warning
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Sixty-four digits from forty-eight bytes: a byte permute places the three bytes of every group
// in one 32-bit lane, a multishift takes the four 6-bit fields out of it, and a second byte
// permute looks them up in the alphabet. The masked load reads nothing past the 48 bytes.
[[gnu::target("avx512f,avx512bw,avx512vbmi")]] std::size_t encodeWholeGroupsVbmi(
    const std::uint8_t* in, std::size_t n, char16_t* out) {
  const __m512i spread = _mm512_loadu_si512(kSpreadGroups.data());
  // Bit offsets of the four fields in each lane of (b, a, c, b) for a group a b c: a's top six,
  // a's low two with b's top four, b's low four with c's top two, c's low six.
  const __m512i fields = _mm512_set1_epi64(0x3036242A1016040A);
  const __m512i alphabet = _mm512_loadu_si512(kAlphabetBytes.data());
  constexpr __mmask64 k48Bytes = (__mmask64{1} << 48) - 1;
  std::size_t p = 0;
  for (; p + 48 <= n; p += 48, out += 64) {
    const __m512i bytes = _mm512_maskz_loadu_epi8(k48Bytes, in + p);
    const __m512i values =
        _mm512_multishift_epi64_epi8(fields, _mm512_permutexvar_epi8(spread, bytes));
    const __m512i digits = _mm512_permutexvar_epi8(values, alphabet);
    _mm512_storeu_si512(out, _mm512_cvtepu8_epi16(_mm512_castsi512_si256(digits)));
    _mm512_storeu_si512(out + 32, _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(digits, 1)));
  }
  return p;
}

// Forty-eight bytes from sixty-four units when all of them are digits of the alphabet; returns
// the units used, a multiple of 64, stopping before the first block of 64 holding anything else.
// Writes exactly the bytes it yields.
[[gnu::target("avx512f,avx512bw,avx512vbmi")]] std::size_t decodeDigitBlocksVbmi(
    const char16_t* in, std::size_t count, std::uint8_t* out) {
  const __m512i lowBytes = _mm512_loadu_si512(kLowBytes.data());
  const __m512i valuesLow = _mm512_loadu_si512(kDigitValueBytes.data());
  const __m512i valuesHigh = _mm512_loadu_si512(kDigitValueBytes.data() + 64);
  const __m512i gather = _mm512_loadu_si512(kGatherGroups.data());
  const __m512i highByte = _mm512_set1_epi16(static_cast<short>(0xFF00));
  constexpr __mmask64 k48Bytes = (__mmask64{1} << 48) - 1;
  std::size_t q = 0;
  for (; q + 64 <= count; q += 64, out += 48) {
    const __m512i first = _mm512_loadu_si512(in + q);
    const __m512i second = _mm512_loadu_si512(in + q + 32);
    // Units above 255 are never digits.
    if (_mm512_test_epi16_mask(_mm512_or_si512(first, second), highByte) != 0) break;
    const __m512i units = _mm512_permutex2var_epi8(first, lowBytes, second);
    // Characters from 128 on pick an entry with the top bit set, as do those outside the
    // alphabet.
    const __m512i values = _mm512_permutex2var_epi8(valuesLow, units, valuesHigh);
    if (_mm512_movepi8_mask(_mm512_or_si512(values, units)) != 0) break;
    const __m512i pairs = _mm512_maddubs_epi16(values, _mm512_set1_epi32(0x01400140));
    const __m512i groups = _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00011000));
    _mm512_mask_storeu_epi8(out, k48Bytes, _mm512_permutexvar_epi8(gather, groups));
  }
  return q;
}

#pragma GCC diagnostic pop

#endif  // VARNOK_BASE64_512

#endif  // VARNOK_X86_SHUFFLES

// How many of the first n bytes, a multiple of 3, the fast path encoded into out (4 digits per
// 3); it may read up to `readable` bytes.
std::size_t encodeWholeGroupsFast(Base64::Path path, const std::uint8_t* in, std::size_t n,
                                  std::size_t readable, char16_t* out) {
#ifdef VARNOK_X86_SHUFFLES
  std::size_t p = 0;
#ifdef VARNOK_BASE64_512
  if (path == Base64::Path::Avx512Vbmi) p = encodeWholeGroupsVbmi(in, n, out);
#endif
  if (path != Base64::Path::Portable) {
    p += encodeWholeGroupsSsse3(in + p, n - p, readable - p, out + p / 3 * 4);
  }
  return p;
#endif
  static_cast<void>(path);
  static_cast<void>(in);
  static_cast<void>(n);
  static_cast<void>(readable);
  static_cast<void>(out);
  return 0;
}

// How many leading units, a multiple of 16, the fast path decoded into out (3 bytes per 4 units);
// needs room for 4 bytes beyond the last 12 it yields.
std::size_t decodeDigitBlocksFast(Base64::Path path, const char16_t* in, std::size_t count,
                                  std::uint8_t* out) {
#ifdef VARNOK_X86_SHUFFLES
  std::size_t q = 0;
#ifdef VARNOK_BASE64_512
  if (path == Base64::Path::Avx512Vbmi) q = decodeDigitBlocksVbmi(in, count, out);
#endif
  if (path != Base64::Path::Portable) q += decodeDigitBlocksSsse3(in + q, count - q, out + q / 4 * 3);
  return q;
#endif
  static_cast<void>(path);
  static_cast<void>(in);
  static_cast<void>(count);
  static_cast<void>(out);
  return 0;
}

// The last 1 to 16 units of a text of at least 16, starting at a group, decoded as one block by
// the fast path: the bytes written (16 are stored), or 0 when the groups must take them.
std::size_t decodeLastUnitsFast(Base64::Path path, const char16_t* end, std::size_t count,
                                std::uint8_t* out) {
#ifdef VARNOK_X86_SHUFFLES
  if (path != Base64::Path::Portable) return decodeLastUnitsSsse3(end, count, out);
#endif
  static_cast<void>(path);
  static_cast<void>(end);
  static_cast<void>(count);
  static_cast<void>(out);
  return 0;
}

// How a decoding pass ended. A pass that watches for CR stops at the first one it meets, in the
// characters it looks at or in those it skips after a pad: the text then has line breaks to
// remove before it is decoded. A pass that meets none has seen a text without CR.
enum class Outcome : std::uint8_t { Decoded, Refused, MetCarriageReturn };

// Room for the bytes of a text of `units` units, 3 for every group begun, and for the fast
// paths' whole-vector stores beyond them.
constexpr std::size_t kStoreSpare = 16;
std::size_t decodingRoom(std::size_t units) { return (units + 3) / 4 * 3 + kStoreSpare; }

struct Decoded {
  Outcome outcome;
  std::size_t bytes;
};

// Decodes s into `out`, which has decodingRoom(s.size()) bytes.
Decoded decodeGroups(Base64::Path path, std::u16string_view s, bool watch, std::uint8_t* out) {
  std::uint8_t* written = out;
  for (std::size_t q = 0; q < s.size(); q += 4) {
    // Runs of plain digits, sixteen at a time, and the last units as one more block; the block
    // that stops a run goes through the groups below.
    if (q % 16 == 0) {
      const std::size_t fast = decodeDigitBlocksFast(path, s.data() + q, s.size() - q, written);
      written += fast / 4 * 3;
      q += fast;
      if (q >= s.size()) break;
      if (s.size() - q <= 16 && s.size() >= 16) {
        const std::size_t last =
            decodeLastUnitsFast(path, s.data() + s.size(), s.size() - q, written);
        if (last != 0) {
          written += last;
          break;
        }
      }
    }
    // Four plain digits, the common case, give three bytes at once; a pad, a character outside
    // the alphabet or a short last group take the general path below.
    if (q + 4 <= s.size()) {
      const std::uint32_t d0 = digitValue(s[q]), d1 = digitValue(s[q + 1]);
      const std::uint32_t d2 = digitValue(s[q + 2]), d3 = digitValue(s[q + 3]);
      if (((d0 | d1 | d2 | d3) & kNotDigit) == 0) {
        const std::uint32_t group = (d0 << 18) | (d1 << 12) | (d2 << 6) | d3;
        written[0] = static_cast<std::uint8_t>(group >> 16);
        written[1] = static_cast<std::uint8_t>(group >> 8);
        written[2] = static_cast<std::uint8_t>(group);
        written += 3;
        continue;
      }
    }
    std::uint8_t slot[4] = {0, 0, 0, 0};
    std::size_t k = 4;
    for (std::size_t t = 0; t < 4; ++t) {
      // Positions past the end count as the digit "A".
      if (q + t >= s.size()) break;
      const std::uint8_t position = alphabetPosition(s[q + t]);
      if (position == kNotFound) {
        return {watch && s[q + t] == u'\r' ? Outcome::MetCarriageReturn : Outcome::Refused, 0};
      }
      if (position == kPadPosition) {
        k = t;
        // The characters after a pad are not looked at, but a CR among them means the text
        // had line breaks to remove first.
        for (std::size_t after = q + t + 1; watch && after < std::min(q + 4, s.size()); ++after) {
          if (s[after] == u'\r') return {Outcome::MetCarriageReturn, 0};
        }
        break;
      }
      slot[t] = position;
    }
    // A pad in first or second place leaves no whole byte: refused like any malformed text.
    if (k < 2) return {Outcome::Refused, 0};
    const std::uint8_t bytes[3] = {
        static_cast<std::uint8_t>((slot[0] << 2) | (slot[1] >> 4)),
        static_cast<std::uint8_t>(((slot[1] & 15) << 4) | (slot[2] >> 2)),
        static_cast<std::uint8_t>(((slot[2] & 3) << 6) | slot[3]),
    };
    written = std::copy(bytes, bytes + (k - 1), written);
  }
  return {Outcome::Decoded, static_cast<std::size_t>(written - out)};
}

}  // namespace

std::vector<Base64::Path> Base64::SupportedPaths() {
  std::vector<Path> paths{Path::Portable};
  if (Processor::hasSsse3()) paths.push_back(Path::Ssse3);
  if (FastestPath() == Path::Avx512Vbmi) paths.push_back(Path::Avx512Vbmi);
  return paths;
}

// Asked afresh for every codec (the queries are cheap), so that a program that limits the
// processor's answers (Processor::limitInstructionSets) gets the slower paths.
Base64::Path Base64::FastestPath() {
  if (!Processor::hasSsse3()) return Path::Portable;
#ifdef VARNOK_BASE64_512
  if (Processor::hasAvx512Vbmi()) return Path::Avx512Vbmi;
#endif
  return Path::Ssse3;
}

void Base64::LoadAlphabet() {
  std::copy_n(kAlphabet.begin(), alphabetTable.size(), alphabetTable.begin());
}

Text Base64::EncodeBase64Byte(const ByteArray& sValue) { return EncodeBytes(sValue.elements()); }

Text Base64::EncodeBytes(std::span<const std::uint8_t> bytes) {
  LoadAlphabet();
  const std::size_t n = bytes.size();
  // The result's length is known: its digits go straight into its unfilled storage, so that the
  // text is made with one allocation and every digit is written once.
  const std::size_t length = (n + 2) / 3 * 4;
  return Text(unitsWrittenBy(length, [&](char16_t* out, std::size_t) {
    const std::size_t whole = n - n % 3;
    const std::uint8_t* in = bytes.data();
    const std::size_t fast = encodeWholeGroupsFast(path, in, whole, n, out);
    in += fast;
    out += fast / 3 * 4;
    // Whole groups: the same digits as alphabetTable gives, two at a time.
    for (std::size_t p = fast; p < whole; p += 3, in += 3, out += 4) {
      const std::uint32_t group = (in[0] << 16) | (in[1] << 8) | in[2];
      std::memcpy(out, kDigitPairs[group >> 12].data(), sizeof(DigitPair));
      std::memcpy(out + 2, kDigitPairs[group & 0xFFF].data(), sizeof(DigitPair));
    }
    // A short last group: its missing bytes count as 0, only the digits of real bits are
    // written, and pads fill the group.
    const std::size_t real = n - whole;
    if (real > 0) {
      const std::uint32_t b1 = bytes[whole];
      const std::uint32_t b2 = real > 1 ? bytes[whole + 1] : 0;
      out[0] = alphabetTable[b1 >> 2];
      out[1] = alphabetTable[((b1 & 3) << 4) | (b2 >> 4)];
      out[2] = real > 1 ? alphabetTable[(b2 & 15) << 2] : kAlphabet[kPadPosition];
      out[3] = kAlphabet[kPadPosition];
    }
    return length;
  }));
}

ByteArray Base64::decodeBase64Byte(const Text& str2decode) {
  const std::u16string& given = str2decode.units();
  if (given.empty()) return ByteArray::absent();
  // Most texts hold no line break: they are decoded as they are, and only a text in which a CR
  // turns up is decoded again with its CR LF pairs removed (into the same room: it is shorter).
  std::vector<std::uint8_t> out(decodingRoom(given.size()));
  Decoded decoded = decodeGroups(path, given, true, out.data());
  if (decoded.outcome == Outcome::MetCarriageReturn) {
    const std::u16string stripped = withoutLineBreaks(given);
    if (stripped.empty()) return ByteArray::absent();
    decoded = decodeGroups(path, stripped, false, out.data());
  }
  if (decoded.outcome != Outcome::Decoded) return ByteArray::absent();
  out.resize(decoded.bytes);
  return ByteArray(std::move(out));
}

Text Base64::EncodeBase64String(const Text& str2Encode) {
  return EncodeBytes(CodePage::toAnsiBytes(str2Encode));
}

Text Base64::decodeBase64String(const Text& str2decode) {
  const ByteArray bytes = decodeBase64Byte(str2decode);
  if (!bytes.isPresent()) return Text();
  return CodePage::fromAnsiBytes(bytes.elements());
}

}  // namespace varnok
