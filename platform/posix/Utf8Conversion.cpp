#include "platform/posix/Utf8Conversion.h"

#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "platform/Processor.h"
#include "platform/Utf8Blocks.h"
#include "platform/posix/AsciiRuns.h"


namespace varnok::Utf8Conversion {
namespace {

using AsciiRuns::copyAsciiBytes;
using AsciiRuns::copyAsciiUnits;

constexpr char16_t kReplacement = 0xFFFD;

// A destination's room as a signed 32-bit count; room past that is never needed.
std::int32_t roomOf(std::size_t size) {
  return static_cast<std::int32_t>(
      std::min<std::size_t>(size, std::numeric_limits<std::int32_t>::max()));
}

// ---- The reference: ICU's own UTF-8 string conversions, which replace each maximal ill-formed
// subpart with the substitute.
//
// A leading run of ASCII is copied here first, 16 characters at a time: ASCII is the same in
// both forms, and since no ASCII unit or byte belongs to a surrogate pair or a multi-byte
// sequence, ICU then sees the rest exactly as it would have within the whole.

std::int32_t fromUnitsPortable(std::u16string_view units, std::span<std::uint8_t> destination) {
  const std::u16string_view head = units.substr(0, std::min(units.size(), destination.size()));
  const std::size_t ascii = copyAsciiUnits(head.data(), destination.data(), head.size());
  if (ascii == units.size()) return static_cast<std::int32_t>(ascii);
  const std::u16string_view rest = units.substr(ascii);
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t count = 0;
  u_strToUTF8WithSub(reinterpret_cast<char*>(destination.data() + ascii),
                     roomOf(destination.size() - ascii), &count, rest.data(),
                     static_cast<std::int32_t>(rest.size()), kReplacement, nullptr, &status);
  return U_SUCCESS(status) ? static_cast<std::int32_t>(ascii) + count : 0;
}

std::int32_t toUnitsPortable(std::span<const std::uint8_t> bytes,
                             std::span<char16_t> destination) {
  const std::size_t ascii =
      copyAsciiBytes(bytes.data(), destination.data(), std::min(bytes.size(), destination.size()));
  if (ascii == bytes.size()) return static_cast<std::int32_t>(ascii);
  const std::span<const std::uint8_t> rest = bytes.subspan(ascii);
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t count = 0;
  u_strFromUTF8WithSub(destination.data() + ascii, roomOf(destination.size() - ascii), &count,
                       reinterpret_cast<const char*>(rest.data()),
                       static_cast<std::int32_t>(rest.size()), kReplacement, nullptr, &status);
  return U_SUCCESS(status) ? static_cast<std::int32_t>(ascii) + count : 0;
}

// ---- Scalar steps of the block paths, for what a block does not convert itself. They follow
// the reference's rules exactly, so that the blocks may hand any stretch to them.

// The UTF-8 form of code point c in `form`; returns its length.
std::size_t utf8Form(char32_t c, std::uint8_t* form) {
  if (c < 0x80) {
    form[0] = static_cast<std::uint8_t>(c);
    return 1;
  }
  if (c < 0x800) {
    form[0] = static_cast<std::uint8_t>(0xC0 | (c >> 6));
    form[1] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    form[0] = static_cast<std::uint8_t>(0xE0 | (c >> 12));
    form[1] = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
    form[2] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
    return 3;
  }
  form[0] = static_cast<std::uint8_t>(0xF0 | (c >> 18));
  form[1] = static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F));
  form[2] = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
  form[3] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
  return 4;
}

bool isSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDFFF; }
bool isLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Converts units from `i` on until `i` reaches `stop` (a pair that starts before `stop` is taken
// whole), writing at `o`; false when the destination is too small.
[[maybe_unused]] bool encodeUnitsScalar(std::u16string_view units, std::size_t& i,
                                        std::size_t stop, std::span<std::uint8_t> destination,
                                        std::size_t& o) {
  while (i < stop) {
    char32_t c = units[i++];
    if (isSurrogate(c)) {
      const bool paired = c < 0xDC00 && i < units.size() && isLowSurrogate(units[i]);
      c = paired ? 0x10000 + ((c - 0xD800) << 10) + (units[i++] - 0xDC00u) : kReplacement;
    }
    std::uint8_t form[4];
    const std::size_t length = utf8Form(c, form);
    if (destination.size() - o < length) return false;
    std::memcpy(destination.data() + o, form, length);
    o += length;
  }
  return true;
}

// The length of the sequence that a lead byte starts and the range its second byte must fall
// in; length 0 for a byte that starts no sequence.
struct LeadRule {
  std::size_t length;
  std::uint8_t low;
  std::uint8_t high;
};

LeadRule leadRule(std::uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  return {0, 0, 0};
}

// Decodes sequences from `p` on until `p` reaches `stop` (a sequence that starts before `stop`
// is taken whole), writing at `o`; false when the destination is too small. A maximal
// ill-formed subpart becomes one U+FFFD.
[[maybe_unused]] bool decodeBytesScalar(std::span<const std::uint8_t> bytes, std::size_t& p,
                                        std::size_t stop, std::span<char16_t> destination,
                                        std::size_t& o) {
  while (p < stop) {
    const std::uint8_t lead = bytes[p];
    char32_t c = lead;
    std::size_t next = p + 1;
    if (lead >= 0x80) {
      c = kReplacement;
      const LeadRule rule = leadRule(lead);
      if (rule.length != 0) {
        char32_t value = lead & (0x7Fu >> rule.length);
        std::size_t k = 1;
        for (; k < rule.length && next < bytes.size(); ++k, ++next) {
          const std::uint8_t from = k == 1 ? rule.low : 0x80, to = k == 1 ? rule.high : 0xBF;
          if (bytes[next] < from || bytes[next] > to) break;
          value = (value << 6) | (bytes[next] & 0x3Fu);
        }
        if (k == rule.length) c = value;
      }
    }
    p = next;
    const std::size_t units = c >= 0x10000 ? 2 : 1;
    if (destination.size() - o < units) return false;
    if (units == 2) {
      destination[o++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      destination[o++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      destination[o++] = static_cast<char16_t>(c);
    }
  }
  return true;
}

#ifdef VARNOK_X86_SHUFFLES

using namespace Utf8Blocks;

// ---- Block paths. The same 128-bit code is built for SSSE3 and for AVX2 (where the compiler
// gives it three-operand forms).

// What one block did: the units or bytes it took, and what it wrote. Nothing taken means the
// block starts with something for the scalar steps.
struct Step {
  std::size_t taken;
  std::size_t written;
};

// Decoding: eight 16-bit lanes, index bit j set when lane j starts a character; the shuffle
// gathers those lanes, in order, and `count` is their number.
constexpr std::array<Shuffle, 256> kGatherShuffles =
    shuffleTable<256, 2>([](unsigned index, auto add) {
      for (unsigned lane = 0; lane < 8; ++lane) {
        if (((index >> lane) & 1) == 0) continue;
        add(2 * lane);
        add(2 * lane + 1);
      }
    });

VARNOK_SSSE3_INLINE bool holdsSurrogate(__m128i u) {
  const __m128i surrogate =
      _mm_cmpeq_epi16(_mm_and_si128(u, set16(0xF800)), set16(0xD800));
  return _mm_movemask_epi8(surrogate) != 0;
}

constexpr std::size_t kEncodeBlockUnits = 16;
// The most bytes one block touches at its destination.
constexpr std::size_t kEncodeBlockReach = 24 + 28;

// Sixteen units from `in`, of which the first `count` are real (the rest are U+0000); stops
// before the first half of eight that holds a surrogate.
VARNOK_SSSE3_INLINE Step encodeBlock(const char16_t* in, std::size_t count, std::uint8_t* out) {
  const __m128i halves[2] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8))};
  const __m128i wide = _mm_and_si128(_mm_or_si128(halves[0], halves[1]), set16(0xFF80));
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(wide, _mm_setzero_si128())) == 0xFFFF) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(halves[0], halves[1]));
    return {count, count};
  }
  Step step{0, 0};
  for (const __m128i& half : halves) {
    if (step.taken == count || holdsSurrogate(half)) break;
    const std::size_t real = std::min<std::size_t>(8, count - step.taken);
    // The U+0000 units after the real ones take one byte each, at the end.
    step.written += encodeUnitsOfEight(half, out + step.written) - (8 - real);
    step.taken += real;
  }
  return step;
}

VARNOK_SSSE3_INLINE std::int32_t fromUnitsBlocks(std::u16string_view units,
                                                 std::span<std::uint8_t> destination) {
  std::size_t i = 0, o = 0;
  while (i < units.size()) {
    const std::size_t count = std::min(units.size() - i, kEncodeBlockUnits);
    const char16_t* in = units.data() + i;
    std::array<char16_t, kEncodeBlockUnits> padded{};
    if (count < kEncodeBlockUnits) {
      std::copy_n(in, count, padded.begin());
      in = padded.data();
    }
    // Near the end of the destination a block is written aside and copied if it fits.
    std::array<std::uint8_t, kEncodeBlockReach> aside;
    const bool direct = destination.size() - o >= kEncodeBlockReach;
    const Step step = encodeBlock(in, count, direct ? destination.data() + o : aside.data());
    if (step.taken == 0) {
      if (!encodeUnitsScalar(units, i, std::min(i + 8, units.size()), destination, o)) return 0;
      continue;
    }
    if (!direct) {
      if (step.written > destination.size() - o) return 0;
      std::memcpy(destination.data() + o, aside.data(), step.written);
    }
    i += step.taken;
    o += step.written;
  }
  return static_cast<std::int32_t>(o);
}

constexpr std::size_t kDecodeWindow = 16;

// What the bytes of a window are, one bit per byte (bit i for byte i), and the bits of the
// bytes after it that its forms need to be continuation bytes (bits 16 and 17).
struct ByteKinds {
  unsigned continuation;
  unsigned wrong;  // a byte that no form of up to three bytes allows where it stands
  unsigned needed;
  unsigned afterE0;
  unsigned afterED;
  unsigned cut;  // the lead of a form that runs past the window
};

// `carry` holds the needs of the window before (bits 0 and 1 of `needed`, bit 0 of `afterE0` and
// `afterED`); all zero where the window starts a form.
VARNOK_SSSE3_INLINE ByteKinds kindsOf(__m128i x, unsigned bit7, const ByteKinds& carry) {
  const auto bits = [](__m128i v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); };
  const unsigned bit6 = bits(_mm_slli_epi16(x, 1));
  const unsigned bit5 = bits(_mm_slli_epi16(x, 2));
  const unsigned bit4 = bits(_mm_slli_epi16(x, 3));
  ByteKinds kinds{};
  kinds.continuation = bit7 & ~bit6;
  const unsigned lead = bit7 & bit6;
  const unsigned leadOfTwo = lead & ~bit5;
  const unsigned leadOfThree = lead & bit5 & ~bit4;
  const unsigned leadOfFour = lead & bit5 & bit4;  // F5 to FF too
  const unsigned overlongTwo = bits(_mm_cmpeq_epi8(_mm_and_si128(x, set8(0xFE)), set8(0xC0)));
  // After E0 the second byte must be A0 or above (bit 5 set); after ED, 9F or below.
  kinds.afterE0 = (bits(_mm_cmpeq_epi8(x, set8(0xE0))) << 1) | carry.afterE0;
  kinds.afterED = (bits(_mm_cmpeq_epi8(x, set8(0xED))) << 1) | carry.afterED;
  kinds.needed = (leadOfTwo << 1) | (leadOfThree << 1) | (leadOfThree << 2) | carry.needed;
  kinds.wrong = ((kinds.continuation ^ kinds.needed) | leadOfFour | overlongTwo |
                 (kinds.afterE0 & ~bit5) | (kinds.afterED & bit5)) & 0xFFFF;
  kinds.cut = (leadOfTwo & 0x8000) | (leadOfThree & 0xC000);
  return kinds;
}

// The needs that a window passes to the next one.
VARNOK_SSSE3_INLINE ByteKinds carryOf(const ByteKinds& kinds) {
  ByteKinds carry{};
  carry.needed = kinds.needed >> 16;
  carry.afterE0 = kinds.afterE0 >> 16;
  carry.afterED = kinds.afterED >> 16;
  carry.cut = kinds.cut;
  return carry;
}

// Writes the character of every form that starts at a byte of `starts`: x holds the window,
// `next` and `afterNext` the same bytes one and two places on. Writes up to 16 units at out;
// returns how many count.
VARNOK_SSSE3_INLINE std::size_t writeCharacters(__m128i x, __m128i next, __m128i afterNext,
                                                unsigned starts, char16_t* out) {
  // Every byte's character as if it started a form: a, b, c are the 4, 6 and 6 payload bits of
  // a three-byte form, moved down for shorter forms.
  const __m128i isThree = _mm_cmpeq_epi8(_mm_and_si128(x, set8(0xF0)), set8(0xE0));
  const __m128i isTwo = _mm_cmpeq_epi8(_mm_and_si128(x, set8(0xE0)), set8(0xC0));
  const __m128i isOne = _mm_cmpgt_epi8(x, set8(-1));
  const __m128i six = set8(0x3F);
  const __m128i a = _mm_and_si128(isThree, _mm_and_si128(x, set8(0x0F)));
  const __m128i b = _mm_or_si128(_mm_and_si128(isThree, _mm_and_si128(next, six)),
                                 _mm_and_si128(isTwo, _mm_and_si128(x, set8(0x1F))));
  const __m128i c = _mm_or_si128(
      _mm_or_si128(_mm_and_si128(isThree, _mm_and_si128(afterNext, six)),
                   _mm_and_si128(isTwo, _mm_and_si128(next, six))),
      _mm_and_si128(isOne, x));
  const __m128i high =
      _mm_or_si128(_mm_slli_epi16(a, 4), _mm_and_si128(_mm_srli_epi16(b, 2), set8(0x0F)));
  const __m128i low = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(b, 6), set8(0xC0)), c);
  const Shuffle& first = kGatherShuffles[starts & 0xFF];
  const Shuffle& second = kGatherShuffles[(starts >> 8) & 0xFF];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_shuffle_epi8(_mm_unpacklo_epi8(low, high), shuffleOf(first)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + first.count),
                   _mm_shuffle_epi8(_mm_unpackhi_epi8(low, high), shuffleOf(second)));
  return std::size_t{first.count} + second.count;
}

// Eight three-byte forms in the 24 bytes at `in`, the common case of CJK text: their characters,
// eight units at out. Leads E0 and ED, whose second bytes have narrower ranges, are left to the
// general windows. False, writing nothing, when the bytes are anything else.
VARNOK_SSSE3_INLINE bool decodeEightThreeByteForms(const std::uint8_t* in, char16_t* out) {
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8));
  // Per byte: the bits that tell a lead (1110xxxx) from a continuation (10xxxxxx), what they
  // must be, and the low nibble of a lead, which must be neither 0 nor D.
  const auto matches = [](__m128i x, int phase) {
    const auto pick = [phase](int lead, int other) {
      std::array<char, 16> bytes{};
      for (int i = 0; i < 16; ++i) bytes[i] = static_cast<char>((i + phase) % 3 == 0 ? lead : other);
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data()));
    };
    const __m128i shape = _mm_cmpeq_epi8(_mm_and_si128(x, pick(0xF0, 0xC0)), pick(0xE0, 0x80));
    const __m128i nibble = _mm_and_si128(x, pick(0x0F, 0x00));
    const __m128i narrow = _mm_or_si128(_mm_cmpeq_epi8(nibble, pick(0x00, 0x7F)),
                                        _mm_cmpeq_epi8(nibble, pick(0x0D, 0x7F)));
    return _mm_movemask_epi8(_mm_andnot_si128(narrow, shape)) == 0xFFFF;
  };
  if (!matches(first, 0) || !matches(second, 2)) return false;
  // Sixteen-bit lanes of [third, second] bytes and of [0, lead], four forms from each load.
  const __m128i fromFirst =
      _mm_shuffle_epi8(first, _mm_setr_epi8(2, 1, 5, 4, 8, 7, 11, 10, -1, 0, -1, 3, -1, 6, -1, 9));
  const __m128i fromSecond = _mm_shuffle_epi8(
      second, _mm_setr_epi8(6, 5, 9, 8, 12, 11, 15, 14, -1, 4, -1, 7, -1, 10, -1, 13));
  const __m128i tails = _mm_unpacklo_epi64(fromFirst, fromSecond);
  const __m128i leads = _mm_unpackhi_epi64(fromFirst, fromSecond);
  const __m128i units = _mm_or_si128(
      _mm_or_si128(_mm_and_si128(tails, set16(0x003F)),
                   _mm_srli_epi16(_mm_and_si128(tails, set16(0x3F00)), 2)),
      _mm_slli_epi16(_mm_and_si128(leads, set16(0x0F00)), 4));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), units);
  return true;
}

constexpr std::size_t kThreeByteRun = 24;

constexpr std::size_t kStopped = ~std::size_t{0};

// The sixteen bytes of x as sixteen units at out.
VARNOK_SSSE3_INLINE void storeWidened(__m128i x, char16_t* out) {
  const __m128i zero = _mm_setzero_si128();
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(x, zero));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(x, zero));
}

// One window of a run that moves sixteen bytes at a time: the 16 bytes at `in` (18 readable).
// A form that starts in the window is written whole, and its bytes in the next window are
// checked there through `carry`. Returns the units written, or kStopped (carry unchanged)
// when the window holds anything else: a four-byte form, ill-formed bytes.
VARNOK_SSSE3_INLINE std::size_t decodeRunWindow(const std::uint8_t* in, ByteKinds& carry,
                                                char16_t* out) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const unsigned bit7 = static_cast<unsigned>(_mm_movemask_epi8(x));
  if (bit7 == 0) {
    if (carry.needed != 0) return kStopped;
    storeWidened(x, out);
    carry = ByteKinds{};
    return 16;
  }
  const ByteKinds kinds = kindsOf(x, bit7, carry);
  if (kinds.wrong != 0) return kStopped;
  carry = carryOf(kinds);
  return writeCharacters(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 1)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2)),
                         ~kinds.continuation & 0xFFFF, out);
}

// Byte i of the table is i below 16 and 0x80 (a shuffle's zero) from there on.
constexpr std::array<std::uint8_t, 32> shiftShuffles() {
  std::array<std::uint8_t, 32> table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = i < 16 ? static_cast<std::uint8_t>(i) : 0x80;
  return table;
}
constexpr std::array<std::uint8_t, 32> kShiftShuffles = shiftShuffles();

// The `count` bytes from p on, the last of `bytes` when count is below 16, followed by 00 up to
// sixteen. The last sixteen bytes are loaded and moved down rather than copied aside: a load
// that spans the small stores of a copy waits for them all.
VARNOK_SSSE3_INLINE __m128i windowAt(std::span<const std::uint8_t> bytes, std::size_t p,
                                     std::size_t count) {
  if (count == kDecodeWindow) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + p));
  }
  if (bytes.size() >= kDecodeWindow) {
    const __m128i last =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + bytes.size() - 16));
    const __m128i shift =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(kShiftShuffles.data() + 16 - count));
    return _mm_shuffle_epi8(last, shift);
  }
  std::array<std::uint8_t, kDecodeWindow> padded{};
  std::copy_n(bytes.data() + p, count, padded.begin());
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(padded.data()));
}

// One window that starts a form: the sixteen bytes in x, of which the first `count` are real
// (the rest are 00). Takes the forms up to the first one that is cut by the window's end or that
// holds anything the blocks do not take; nothing when that is the first. Writes up to 16 units
// at out.
VARNOK_SSSE3_INLINE Step decodeWindow(__m128i x, std::size_t count, char16_t* out) {
  const unsigned bit7 = static_cast<unsigned>(_mm_movemask_epi8(x));
  if (bit7 == 0) {
    // ASCII, the common last window of a short text: the classification below would find one
    // form per byte and gather them all.
    storeWidened(x, out);
    return {count, count};
  }
  const ByteKinds kinds = kindsOf(x, bit7, ByteKinds{});
  // The forms before the first wrong byte's form: each ends where the next start stands.
  unsigned usable = kinds.cut | 0x10000u;
  if (kinds.wrong != 0) {
    const unsigned startsBefore =
        ~kinds.continuation & ((1u << __builtin_ctz(kinds.wrong)) - 1);
    usable = startsBefore == 0 ? 1u : 1u << (31 - __builtin_clz(startsBefore));
  }
  const std::size_t taken =
      std::min<std::size_t>(static_cast<std::size_t>(__builtin_ctz(usable)), count);
  if (taken == 0) return {0, 0};
  const unsigned starts = ~kinds.continuation & ((1u << taken) - 1);
  const std::size_t written = writeCharacters(x, _mm_srli_si128(x, 1), _mm_srli_si128(x, 2),
                                              starts, out);
  return {taken, written};
}

VARNOK_SSSE3_INLINE std::int32_t toUnitsBlocks(std::span<const std::uint8_t> bytes,
                                               std::span<char16_t> destination) {
  std::size_t p = 0, o = 0;
  while (p < bytes.size()) {
    // A run of whole windows while the bytes and the room last.
    ByteKinds carry{};
    while (bytes.size() - p >= kDecodeWindow + 2 && destination.size() - o >= kDecodeWindow) {
      if (carry.needed == 0 && (bytes[p] & 0xF0) == 0xE0 && bytes.size() - p >= kThreeByteRun &&
          decodeEightThreeByteForms(bytes.data() + p, destination.data() + o)) {
        o += 8;
        p += kThreeByteRun;
        continue;
      }
      const std::size_t written = decodeRunWindow(bytes.data() + p, carry, destination.data() + o);
      if (written == kStopped) break;
      o += written;
      p += kDecodeWindow;
    }
    // A form written whole whose last bytes were not looked at yet is taken back.
    if (carry.needed != 0) {
      o -= 1;
      p -= kDecodeWindow - static_cast<std::size_t>(__builtin_ctz(carry.cut));
    }
    if (p == bytes.size()) break;
    // Then one window that starts at p, or the scalar steps for what it does not take.
    const std::size_t count = std::min(bytes.size() - p, kDecodeWindow);
    std::array<char16_t, kDecodeWindow> aside;
    const bool direct = destination.size() - o >= kDecodeWindow;
    const Step step = decodeWindow(windowAt(bytes, p, count), count,
                                   direct ? destination.data() + o : aside.data());
    if (step.taken == 0) {
      if (!decodeBytesScalar(bytes, p, std::min(p + kDecodeWindow, bytes.size()), destination, o)) {
        return 0;
      }
      continue;
    }
    if (!direct) {
      if (step.written > destination.size() - o) return 0;
      std::copy_n(aside.begin(), step.written, destination.begin() + static_cast<std::ptrdiff_t>(o));
    }
    p += step.taken;
    o += step.written;
  }
  return static_cast<std::int32_t>(o);
}

[[gnu::target("ssse3")]] std::int32_t fromUnitsSsse3(std::u16string_view units,
                                                     std::span<std::uint8_t> destination) {
  return fromUnitsBlocks(units, destination);
}

[[gnu::target("avx2")]] std::int32_t fromUnitsAvx2(std::u16string_view units,
                                                   std::span<std::uint8_t> destination) {
  return fromUnitsBlocks(units, destination);
}

[[gnu::target("ssse3")]] std::int32_t toUnitsSsse3(std::span<const std::uint8_t> bytes,
                                                   std::span<char16_t> destination) {
  return toUnitsBlocks(bytes, destination);
}

[[gnu::target("avx2")]] std::int32_t toUnitsAvx2(std::span<const std::uint8_t> bytes,
                                                 std::span<char16_t> destination) {
  return toUnitsBlocks(bytes, destination);
}

#ifdef __x86_64__
#define VARNOK_UTF8_AVX512 1

// GCC 12's AVX-512 intrinsics start their unmasked forms from a deliberately undefined vector,
// which it then reports as maybe uninitialized (GCC bug 105593).
#pragma GCC diagnostic push
#if !defined(__clang__)  // clang (and clang-tidy) has no such warning
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// ---- AVX-512 paths (F, BW, VL, VBMI, VBMI2 with BMI2): 32 units or 64 bytes at a time. Each
// block checks the room against its own count and stores a whole vector only where the room
// holds it, a masked store of exactly that count elsewhere, so nothing is ever written past the
// destination.

#define VARNOK_AVX512_TARGET "avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt"
#define VARNOK_AVX512_INLINE [[gnu::always_inline, gnu::target(VARNOK_AVX512_TARGET)]] inline

VARNOK_AVX512_INLINE __m512i splat16(int value) {
  return _mm512_set1_epi16(static_cast<short>(value));
}
VARNOK_AVX512_INLINE __m512i splat32(int value) { return _mm512_set1_epi32(value); }
VARNOK_AVX512_INLINE __m512i splat8(int value) { return _mm512_set1_epi8(static_cast<char>(value)); }

// The lowest `count` bits set (count up to 64).
VARNOK_AVX512_INLINE std::uint64_t lowBits64(std::size_t count) {
  return _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(count));
}
VARNOK_AVX512_INLINE std::uint32_t lowBits32(std::size_t count) {
  return _bzhi_u32(~0u, static_cast<unsigned>(count));
}

// The first `count` bytes or units of v at `out`, where `room` of them may be written: the whole
// vector where the room allows (what lies past `count` is overwritten by the next block or lies
// past the result), a masked store near the end.
VARNOK_AVX512_INLINE void storeBytes(std::uint8_t* out, __m512i v, std::size_t count,
                                     std::size_t room) {
  if (room >= 64) {
    _mm512_storeu_si512(out, v);
  } else {
    _mm512_mask_storeu_epi8(out, lowBits64(count), v);
  }
}
VARNOK_AVX512_INLINE void storeUnits(char16_t* out, __m512i v, std::size_t count,
                                     std::size_t room) {
  if (room >= 32) {
    _mm512_storeu_si512(out, v);
  } else {
    _mm512_mask_storeu_epi16(out, lowBits32(count), v);
  }
}

// The UTF-8 forms of sixteen BMP code points in 32-bit lanes (no surrogates among them), the
// lead in each lane's lowest byte and the unused bytes zero. A multishift takes the 6-bit fields
// of every code point out of its lane (bit offsets 12, 6 and 0); the two-byte form is the
// three-byte one's last two fields.
VARNOK_AVX512_INLINE __m512i bmpForms(__m512i c) {
  const __m512i fields = _mm512_multishift_epi64_epi8(_mm512_set1_epi64(0x2020262C0000060C), c);
  const __m512i three = _mm512_ternarylogic_epi32(fields, splat32(0x003F3F0F),
                                                  splat32(0x008080E0), 0xEA);  // (a & b) | c
  const __m512i two = _mm512_ternarylogic_epi32(_mm512_srli_epi32(fields, 8), splat32(0x3F1F),
                                                splat32(0x80C0), 0xEA);
  const __m512i forms = _mm512_mask_mov_epi32(c, _mm512_cmpge_epu32_mask(c, splat32(0x80)), two);
  return _mm512_mask_mov_epi32(forms, _mm512_cmpge_epu32_mask(c, splat32(0x800)), three);
}

// Writes the forms of the first `take` lanes, packed, at `out` if they fit in `room`; returns
// their number of bytes, or -1 when they do not fit. Every taken lane keeps its first byte
// (U+0000 included) and every other byte that is not zero.
VARNOK_AVX512_INLINE std::ptrdiff_t storeForms(__m512i forms, unsigned take, std::uint8_t* out,
                                               std::size_t room) {
  const std::uint64_t takenBytes = lowBits64(4 * std::size_t{take});
  const std::uint64_t keep = _mm512_mask_test_epi8_mask(takenBytes, forms, forms) |
                             (takenBytes & 0x1111111111111111ull);
  const auto count = static_cast<std::size_t>(_mm_popcnt_u64(keep));
  if (count > room) return -1;
  storeBytes(out, _mm512_maskz_compress_epi8(keep, forms), count, room);
  return static_cast<std::ptrdiff_t>(count);
}

// The forms of sixteen units u in 32-bit lanes, `before` holding in each lane the unit before:
// a lane of `pairedHigh` writes the first two bytes of its pair's form, the lane after it (one of
// `pairedLow`) the last two; a lone half (`lone`) becomes U+FFFD.
VARNOK_AVX512_INLINE __m512i formsOfHalves(__m512i u, __m512i before, __mmask16 pairedHigh,
                                           __mmask16 pairedLow, __mmask16 lone) {
  const __m512i c = _mm512_mask_mov_epi32(u, lone, splat32(0xFFFD));
  __m512i forms = bmpForms(c);
  if ((pairedHigh | pairedLow) == 0) return forms;
  // A pair's four bytes: the high lane writes the first two, the low lane the last two. With
  // v = (high & 0x3FF) + 0x40 the code point is v << 10 | (low & 0x3FF).
  const __m512i six = splat32(0x3F);
  const __m512i v = _mm512_add_epi32(_mm512_and_si512(c, splat32(0x3FF)), splat32(0x40));
  const __m512i pairStart = _mm512_or_si512(
      _mm512_or_si512(_mm512_srli_epi32(v, 8), splat32(0x80F0)),
      _mm512_slli_epi32(_mm512_and_si512(_mm512_srli_epi32(v, 2), six), 8));
  const __m512i pairEnd = _mm512_or_si512(
      _mm512_or_si512(_mm512_slli_epi32(_mm512_and_si512(before, splat32(3)), 4),
                      _mm512_and_si512(_mm512_srli_epi32(c, 6), splat32(0x0F))),
      _mm512_or_si512(splat32(0x8080), _mm512_slli_epi32(_mm512_and_si512(c, six), 8)));
  forms = _mm512_mask_mov_epi32(forms, pairedHigh, pairStart);
  return _mm512_mask_mov_epi32(forms, pairedLow, pairEnd);
}

// Sixteen units in 32-bit lanes, of which the first `take` are converted, surrogates among them.
// A high surrogate pairs with a low one in the next lane; the caller never takes a high
// surrogate in the last lane unless the text ends there. A lone half becomes U+FFFD.
VARNOK_AVX512_INLINE __m512i formsWithSurrogates(__m512i u, unsigned take) {
  const __mmask16 taken = static_cast<__mmask16>(lowBits32(take));
  const __m512i kind = _mm512_and_si512(u, splat32(0xFC00));
  const __mmask16 high = _mm512_mask_cmpeq_epi32_mask(taken, kind, splat32(0xD800));
  const __mmask16 low = _mm512_mask_cmpeq_epi32_mask(taken, kind, splat32(0xDC00));
  const __mmask16 pairedHigh = high & (low >> 1);
  const __mmask16 pairedLow = static_cast<__mmask16>(pairedHigh << 1);
  const __mmask16 lone = (high | low) & ~(pairedHigh | pairedLow);
  return formsOfHalves(u, _mm512_alignr_epi32(u, u, 15), pairedHigh, pairedLow, lone);
}

// The forms of sixteen units (`units`, in 16-bit lanes) whose neighbours are `before` and `after`
// (the units one place back and on), packed at out, where 64 bytes may be written; returns their
// number of bytes. A high surrogate pairs with a low one after it, wherever the two lie.
VARNOK_AVX512_INLINE std::size_t storeFormsBeside(__m256i units, __m256i before, __m256i after,
                                                  bool surrogates, std::uint8_t* out) {
  const __m512i u = _mm512_cvtepu16_epi32(units);
  __m512i forms;
  if (surrogates) {
    const __m512i kind = _mm512_and_si512(u, splat32(0xFC00));
    const __m512i back = _mm512_cvtepu16_epi32(before);
    const __mmask16 high = _mm512_cmpeq_epi32_mask(kind, splat32(0xD800));
    const __mmask16 low = _mm512_cmpeq_epi32_mask(kind, splat32(0xDC00));
    const __mmask16 pairedHigh = _mm512_mask_cmpeq_epi32_mask(
        high, _mm512_and_si512(_mm512_cvtepu16_epi32(after), splat32(0xFC00)), splat32(0xDC00));
    const __mmask16 pairedLow = _mm512_mask_cmpeq_epi32_mask(
        low, _mm512_and_si512(back, splat32(0xFC00)), splat32(0xD800));
    forms = formsOfHalves(u, back, pairedHigh, pairedLow, (high | low) & ~(pairedHigh | pairedLow));
  } else {
    forms = bmpForms(u);
  }
  const std::uint64_t keep = _mm512_test_epi8_mask(forms, forms) | 0x1111111111111111ull;
  _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, forms));
  return static_cast<std::size_t>(_mm_popcnt_u64(keep));
}

// Byte i of a 48-byte run: byte i % 6 of the 64-bit lane i / 6 (packs six of every eight bytes).
constexpr std::array<std::uint8_t, 64> packSixOfEight() {
  std::array<std::uint8_t, 64> index{};
  for (unsigned i = 0; i < 48; ++i) index[i] = static_cast<std::uint8_t>((i / 6) * 8 + i % 6);
  return index;
}
alignas(64) constexpr std::array<std::uint8_t, 64> kPackSixOfEight = packSixOfEight();

// Sixteen units, each from U+0800 up and none a surrogate (the common case of CJK text): their 48
// bytes. With two units in each 64-bit lane, a multishift takes the lead's 4 bits and the two
// continuations' 6 bits of both out of the lane (bit offsets 12, 6, 0 and 28, 22, 16), then
// the marker bits are set and the six bytes of every lane packed together.
VARNOK_AVX512_INLINE __m512i threeByteForms(__m256i sixteenUnits) {
  const __m512i lanes = _mm512_cvtepu32_epi64(sixteenUnits);
  const __m512i fields = _mm512_multishift_epi64_epi8(
      _mm512_set1_epi64(0x000010161C00060C), lanes);
  const __m512i forms =
      _mm512_ternarylogic_epi64(fields, _mm512_set1_epi64(0x00003F3F0F3F3F0F),
                                _mm512_set1_epi64(0x00008080E08080E0), 0xEA);  // (a & b) | c
  return _mm512_permutexvar_epi8(_mm512_load_si512(kPackSixOfEight.data()), forms);
}

// Units that do not take three bytes: below U+0800, or surrogates.
VARNOK_AVX512_INLINE __mmask32 notThreeBytes(__m512i units) {
  return _mm512_cmplt_epu16_mask(units, splat16(0x800)) |
         _mm512_cmpeq_epi16_mask(_mm512_and_si512(units, splat16(0xF800)), splat16(0xD800));
}

// What a run of one- and two-byte forms took and wrote.
struct ShortFormRun {
  std::size_t taken;
  std::size_t written;
};

// The UTF-8 forms of 32 units below U+0800, of which `wide` (a subset of the first `count`) take
// two bytes: [lead, continuation] in 16-bit lanes, the ASCII ones in the low byte.
VARNOK_AVX512_INLINE __m512i shortForms(__m512i u, __mmask32 wide) {
  const __m512i pair = _mm512_ternarylogic_epi32(
      _mm512_srli_epi16(u, 6), splat16(0x80C0), _mm512_slli_epi16(_mm512_and_si512(u, splat16(0x3F)), 8),
      0xFE);  // a | b | c
  return _mm512_mask_mov_epi16(u, wide, pair);
}

// Writes the forms of the first `count` units of u, all below U+0800 (`wide` those from U+0080 on),
// at `out` if they fit in `room`; returns their number of bytes, or -1 when they do not fit.
VARNOK_AVX512_INLINE std::ptrdiff_t storeShortForms(__m512i u, __mmask32 wide, std::size_t count,
                                                    std::uint8_t* out, std::size_t room) {
  const std::uint64_t keep = (lowBits64(2 * count) & 0x5555555555555555ull) |
                             _pdep_u64(wide, 0xAAAAAAAAAAAAAAAAull);
  const auto bytes = static_cast<std::size_t>(_mm_popcnt_u64(keep));
  if (bytes > room) return -1;
  storeBytes(out, _mm512_maskz_compress_epi8(keep, shortForms(u, wide)), bytes, room);
  return static_cast<std::ptrdiff_t>(bytes);
}

// A run of units below U+0800 from `in`, whose first 32 (u, `wide` those from U+0080 on) are
// such units: their forms at out, 32 units a step while the units and twice their number of
// bytes of room last; a step of two-byte forms only needs no compress. Stops before the first
// step that holds a unit from U+0800 on.
VARNOK_AVX512_INLINE ShortFormRun encodeShortFormRun(const char16_t* in, std::size_t units, __m512i u,
                                                     __mmask32 wide, std::uint8_t* out,
                                                     std::size_t room) {
  std::size_t i = 0, o = 0;
  for (;;) {
    if (wide == ~__mmask32{0}) {
      _mm512_storeu_si512(out + o, shortForms(u, wide));
      o += 64;
    } else {
      o += static_cast<std::size_t>(storeShortForms(u, wide, 32, out + o, room - o));
    }
    i += 32;
    if (units - i < 32 || room - o < 64) break;
    u = _mm512_loadu_si512(in + i);
    if (_mm512_cmpge_epu16_mask(u, splat16(0x800)) != 0) break;
    wide = _mm512_test_epi16_mask(u, splat16(0xFF80));
  }
  return {i, o};
}

// The most bytes a step of 32 units touches at its destination: 48 for the first sixteen, then
// a whole vector.
constexpr std::size_t kMixedStepReach = 48 + 64;

// A run of units of every kind, mixed in any way, from `in` + `start` (one unit at least before
// it, and that no high surrogate) in steps of 32 units: each unit is
// converted beside the units next to it, read from memory, so that a pair split between steps
// needs no step of its own. Each step reads from one unit before it to 33 units on while `units`
// (those from `start` on) last, and needs kMixedStepReach bytes of room. It stops before the
// first step that the loops for one kind of text take faster (ASCII, forms below U+0800, or
// three-byte forms only); a pair whose low half that step would have held is taken back.
VARNOK_AVX512_INLINE ShortFormRun encodeMixedRun(const char16_t* in, std::size_t start,
                                                 std::size_t units, std::uint8_t* out,
                                                 std::size_t room) {
  std::size_t i = start, o = 0;
  for (; i - start + 33 <= units && room - o >= kMixedStepReach; i += 32) {
    const __m512i u = _mm512_loadu_si512(in + i);
    const __mmask32 below = _mm512_cmplt_epu16_mask(u, splat16(0x800));
    const __mmask32 surrogates =
        _mm512_cmpeq_epi16_mask(_mm512_and_si512(u, splat16(0xF800)), splat16(0xD800));
    if (below == ~__mmask32{0} || (below | surrogates) == 0) break;
    const __m512i before = _mm512_loadu_si512(in + i - 1);
    const __m512i after = _mm512_loadu_si512(in + i + 1);
    const bool any = surrogates != 0;
    o += storeFormsBeside(_mm512_castsi512_si256(u), _mm512_castsi512_si256(before),
                          _mm512_castsi512_si256(after), any, out + o);
    o += storeFormsBeside(_mm512_extracti64x4_epi64(u, 1), _mm512_extracti64x4_epi64(before, 1),
                          _mm512_extracti64x4_epi64(after, 1), any, out + o);
  }
  // The high half of a pair ended the last step: its two bytes are taken back with it.
  if (i != start && (in[i - 1] & 0xFC00) == 0xD800 && (in[i] & 0xFC00) == 0xDC00) {
    i -= 1;
    o -= 2;
  }
  return {i - start, o};
}

[[gnu::target(VARNOK_AVX512_TARGET)]] std::int32_t fromUnitsAvx512(
    std::u16string_view units, std::span<std::uint8_t> destination) {
  const char16_t* in = units.data();
  const std::size_t n = units.size();
  std::uint8_t* out = destination.data();
  const std::size_t room = destination.size();
  std::size_t i = 0, o = 0;
  while (i < n) {
    const std::size_t count = std::min<std::size_t>(n - i, 32);
    const __mmask32 real = lowBits32(count);
    const __m512i u = _mm512_maskz_loadu_epi16(real, in + i);
    const __mmask32 wide = _mm512_test_epi16_mask(u, splat16(0xFF80));
    if (wide == 0) {  // ASCII: one byte a unit
      if (room - o < count) return 0;
      _mm256_mask_storeu_epi8(out + o, real, _mm512_cvtepi16_epi8(u));
      i += count;
      o += count;
      // A run of ASCII goes on in a loop of its own, whose constants stay in registers.
      while (n - i >= 32 && room - o >= 32) {
        const __m512i v = _mm512_loadu_si512(in + i);
        if (_mm512_test_epi16_mask(v, splat16(0xFF80)) != 0) break;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o), _mm512_cvtepi16_epi8(v));
        i += 32;
        o += 32;
      }
      continue;
    }
    if (count == 32 && notThreeBytes(u) == 0) {
      // Three bytes a unit, and so on through a run of CJK text in a loop whose constants stay
      // in registers.
      __m512i run = u;
      do {
        if (room - o < 96) return 0;
        _mm512_storeu_si512(out + o, threeByteForms(_mm512_castsi512_si256(run)));
        _mm512_mask_storeu_epi8(out + o + 48, lowBits64(48),
                                threeByteForms(_mm512_extracti64x4_epi64(run, 1)));
        i += 32;
        o += 96;
        if (n - i < 32) break;
        run = _mm512_loadu_si512(in + i);
      } while (notThreeBytes(run) == 0);
      continue;
    }
    const __mmask32 belowThree = _mm512_cmplt_epu16_mask(u, splat16(0x800));
    if ((real & ~belowThree) == 0) {
      // One- and two-byte forms only, and so on through a run of them in a loop of its own.
      if (count < 32 || room - o < 64) {
        const std::ptrdiff_t bytes = storeShortForms(u, wide, count, out + o, room - o);
        if (bytes < 0) return 0;
        o += static_cast<std::size_t>(bytes);
        i += count;
        continue;
      }
      const ShortFormRun run = encodeShortFormRun(in + i, n - i, u, wide, out + o, room - o);
      i += run.taken;
      o += run.written;
      continue;
    }
    // Forms of every length: steps of a mixed run while the units and the room last.
    // (No block ends with a high surrogate before the text does, so unit i - 1 is not one.)
    if (i != 0) {
      const ShortFormRun run = encodeMixedRun(in, i, n - i, out + o, room - o);
      i += run.taken;
      o += run.written;
      if (run.taken != 0) continue;
    }
    const __mmask32 surrogates =
        _mm512_cmpeq_epi16_mask(_mm512_and_si512(u, splat16(0xF800)), splat16(0xD800));
    if (surrogates == 0) {  // three-byte forms among others: sixteen units in 32-bit lanes
      const std::size_t first = std::min<std::size_t>(count, 16);
      const std::ptrdiff_t head = storeForms(bmpForms(_mm512_cvtepu16_epi32(_mm512_castsi512_si256(u))),
                                             static_cast<unsigned>(first), out + o, room - o);
      if (head < 0) return 0;
      o += static_cast<std::size_t>(head);
      if (count > 16) {
        const std::ptrdiff_t tail =
            storeForms(bmpForms(_mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(u, 1))),
                       static_cast<unsigned>(count - 16), out + o, room - o);
        if (tail < 0) return 0;
        o += static_cast<std::size_t>(tail);
      }
      i += count;
      continue;
    }
    // Surrogates: sixteen units, and a high surrogate in the last lane waits for its partner
    // unless the text ends with it.
    unsigned take = static_cast<unsigned>(std::min<std::size_t>(count, 16));
    if (i + take < n && (in[i + take - 1] & 0xFC00) == 0xD800) --take;
    const std::ptrdiff_t written =
        storeForms(formsWithSurrogates(_mm512_cvtepu16_epi32(_mm512_castsi512_si256(u)), take),
                   take, out + o, room - o);
    if (written < 0) return 0;
    i += take;
    o += static_cast<std::size_t>(written);
  }
  return static_cast<std::int32_t>(o);
}

// Validation of up to 64 bytes that start at a form's start, after the lookup method of Keiser
// and Lemire: three 16-entry tables, indexed by the high and low nibbles of the byte before and
// the high nibble of the byte itself, give bit flags for each kind of error that a pair of bytes
// shows; their AND is nonzero where the pair is wrong. A byte that must be the third or fourth of
// a form (two or three bytes after a lead of three or four) is checked apart.
namespace utf8check {
constexpr std::uint8_t kTooShort = 1 << 0;   // a lead not followed by a continuation
constexpr std::uint8_t kTooLong = 1 << 1;    // a continuation after ASCII
constexpr std::uint8_t kOverlong3 = 1 << 2;  // E0 80..9F
constexpr std::uint8_t kTooLarge = 1 << 3;   // F4 90..BF, F5..FF
constexpr std::uint8_t kSurrogate = 1 << 4;  // ED A0..BF
constexpr std::uint8_t kOverlong2 = 1 << 5;  // C0, C1
constexpr std::uint8_t kTooLarge1000 = 1 << 6;  // F5..FF 80..8F
constexpr std::uint8_t kOverlong4 = 1 << 6;     // F0 80..8F
constexpr std::uint8_t kTwoContinuations = 1 << 7;
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoContinuations;

alignas(16) constexpr std::uint8_t kFirstHigh[16] = {
    kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
    kTwoContinuations, kTwoContinuations, kTwoContinuations, kTwoContinuations,
    kTooShort | kOverlong2, kTooShort, kTooShort | kOverlong3 | kSurrogate,
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};
alignas(16) constexpr std::uint8_t kFirstLow[16] = {
    kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry,
    kCarry | kTooLarge, kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000 | kSurrogate, kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000};
alignas(16) constexpr std::uint8_t kSecondHigh[16] = {
    kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
    kTooLong | kOverlong2 | kTwoContinuations | kOverlong3 | kTooLarge1000 | kOverlong4,
    kTooLong | kOverlong2 | kTwoContinuations | kOverlong3 | kTooLarge,
    kTooLong | kOverlong2 | kTwoContinuations | kSurrogate | kTooLarge,
    kTooLong | kOverlong2 | kTwoContinuations | kSurrogate | kTooLarge,
    kTooShort, kTooShort, kTooShort, kTooShort};

// Byte i: i - k for i >= k (the permute index of "k bytes before").
constexpr std::array<std::uint8_t, 64> backBy(unsigned k) {
  std::array<std::uint8_t, 64> index{};
  for (unsigned i = 0; i < 64; ++i) index[i] = static_cast<std::uint8_t>(i >= k ? i - k : 0);
  return index;
}
alignas(64) constexpr std::array<std::uint8_t, 64> kBack1 = backBy(1);
alignas(64) constexpr std::array<std::uint8_t, 64> kBack2 = backBy(2);
alignas(64) constexpr std::array<std::uint8_t, 64> kBack3 = backBy(3);
alignas(64) constexpr std::array<std::uint8_t, 64> kIota = backBy(0);
}  // namespace utf8check

VARNOK_AVX512_INLINE __m512i lookup(const std::uint8_t (&table)[16], __m512i nibbles) {
  const __m512i t =
      _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(table)));
  return _mm512_shuffle_epi8(t, nibbles);
}

VARNOK_AVX512_INLINE __m512i loadTable(const std::array<std::uint8_t, 64>& table) {
  return _mm512_load_si512(table.data());
}

// One bit per byte of x that is wrong after the bytes before it: prev1, prev2 and prev3 hold the
// bytes one, two and three places before each byte of x.
VARNOK_AVX512_INLINE std::uint64_t wrongBytesAfter(__m512i x, __m512i prev1, __m512i prev2,
                                                   __m512i prev3) {
  using namespace utf8check;
  const __m512i nibble = splat8(0x0F);
  const __m512i special = _mm512_ternarylogic_epi32(
      lookup(kFirstHigh, _mm512_and_si512(_mm512_srli_epi16(prev1, 4), nibble)),
      lookup(kFirstLow, _mm512_and_si512(prev1, nibble)),
      lookup(kSecondHigh, _mm512_and_si512(_mm512_srli_epi16(x, 4), nibble)), 0x80);  // a & b & c
  // Third bytes of three- and four-byte forms, fourth bytes of four-byte forms: their top bit.
  const __m512i mustContinue =
      _mm512_and_si512(_mm512_or_si512(_mm512_subs_epu8(prev2, splat8(0xE0 - 0x80)),
                                       _mm512_subs_epu8(prev3, splat8(0xF0 - 0x80))),
                       splat8(0x80));
  const __m512i error = _mm512_xor_si512(mustContinue, special);
  return _mm512_test_epi8_mask(error, error);
}

// One bit per byte of x that is wrong, the bytes before x counting as ASCII.
VARNOK_AVX512_INLINE std::uint64_t wrongBytes(__m512i x) {
  using namespace utf8check;
  return wrongBytesAfter(x, _mm512_maskz_permutexvar_epi8(~std::uint64_t{1}, loadTable(kBack1), x),
                         _mm512_maskz_permutexvar_epi8(~std::uint64_t{3}, loadTable(kBack2), x),
                         _mm512_maskz_permutexvar_epi8(~std::uint64_t{7}, loadTable(kBack3), x));
}

// Writes the characters of the forms that start at the bytes of `starts` (each whole within x)
// at `out` if they fit in `room`; returns the units written, or -1 when they do not fit.
VARNOK_AVX512_INLINE std::ptrdiff_t writeForms(__m512i x, std::uint64_t starts, char16_t* out,
                                               std::size_t room) {
  __m512i positions = _mm512_maskz_compress_epi8(starts, loadTable(utf8check::kIota));
  const auto forms = static_cast<std::size_t>(_mm_popcnt_u64(starts));
  // Each lane's index byte copied to all four bytes, plus 0, 1, 2, 3.
  const __m512i spread = _mm512_broadcast_i32x4(
      _mm_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12));
  // By high nibble of the lead: its payload mask (ASCII keeps seven bits) and the excess shift.
  const __m512i leadPayloads = _mm512_broadcast_i32x4(
      _mm_setr_epi8(0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0, 0, 0, 0, 0x1F, 0x1F, 0x0F, 0x07));
  const __m512i excessBits = _mm512_broadcast_i32x4(
      _mm_setr_epi8(18, 18, 18, 18, 18, 18, 18, 18, 0, 0, 0, 0, 12, 12, 6, 0));
  std::size_t o = 0;
  for (std::size_t done = 0; done < forms; done += 16) {
    const __m512i index = _mm512_add_epi8(
        _mm512_shuffle_epi8(_mm512_cvtepu8_epi32(_mm512_castsi512_si128(positions)), spread),
        splat32(0x03020100));
    positions = _mm512_alignr_epi32(positions, positions, 4);
    // Lead in the lowest byte, then up to three more (past the form: bytes that do not count).
    const __m512i b = _mm512_permutexvar_epi8(index, x);
    // By the lead's high nibble: the payload bits of the lead (the continuations give six each)
    // and how far the four bytes' payloads, joined, lie past the form's own.
    const __m512i leadNibble = _mm512_and_si512(_mm512_srli_epi32(b, 4), splat32(0x0F));
    const __m512i payload = _mm512_ternarylogic_epi32(
        b, _mm512_shuffle_epi8(leadPayloads, leadNibble), splat32(0x3F3F3FFF), 0x80);  // a & b & c
    const __m512i excess =
        _mm512_and_si512(_mm512_shuffle_epi8(excessBits, leadNibble), splat32(0xFF));
    // lead << 18 | second << 12 | third << 6 | fourth, then shifted down to the form's own bits.
    const __m512i joined = _mm512_madd_epi16(_mm512_maddubs_epi16(payload, splat16(0x0140)),
                                             splat32(0x00011000));
    __m512i c = _mm512_srlv_epi32(joined, excess);
    const std::size_t lanes = std::min<std::size_t>(forms - done, 16);
    const __mmask16 isFour = _mm512_mask_cmpge_epu32_mask(
        static_cast<__mmask16>(lowBits32(lanes)), c, splat32(0x10000));
    if (isFour == 0) {  // one unit a form: the low halves of the lanes
      if (lanes > room - o) return -1;
      const __m256i units = _mm512_cvtepi32_epi16(c);
      if (room - o >= 16) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o), units);
      } else {
        _mm256_mask_storeu_epi16(out + o, static_cast<__mmask16>(lowBits32(lanes)), units);
      }
      o += lanes;
      continue;
    }
    // A code point past the BMP as its pair: high surrogate in the low half, low in the high;
    // the halves of the lanes are then packed.
    const __m512i s = _mm512_sub_epi32(c, splat32(0x10000));
    const __m512i pair = _mm512_or_si512(
        _mm512_or_si512(_mm512_srli_epi32(s, 10), splat32(0xD800)),
        _mm512_slli_epi32(_mm512_or_si512(_mm512_and_si512(s, splat32(0x3FF)), splat32(0xDC00)),
                          16));
    c = _mm512_mask_mov_epi32(c, isFour, pair);
    const std::uint32_t laneWords = lowBits32(2 * lanes);
    const std::uint32_t keep = (laneWords & 0x55555555u) |
                               (_mm512_mask_test_epi16_mask(laneWords & 0xAAAAAAAAu, c, c));
    const auto units = static_cast<std::size_t>(_mm_popcnt_u32(keep));
    if (units > room - o) return -1;
    storeUnits(out + o, _mm512_maskz_compress_epi16(keep, c), units, room - o);
    o += units;
  }
  return static_cast<std::ptrdiff_t>(o);
}

// Byte 2k and 2k + 1: k (the position of form k, for its first and second byte).
constexpr std::array<std::uint8_t, 64> pairedPositions() {
  std::array<std::uint8_t, 64> index{};
  for (unsigned i = 0; i < 64; ++i) index[i] = static_cast<std::uint8_t>(i / 2);
  return index;
}
alignas(64) constexpr std::array<std::uint8_t, 64> kPairedPositions = pairedPositions();

// As writeForms, for forms of one to three bytes only (no lead from F0 on among `starts`): 32
// forms at a time in 16-bit lanes, one unit each.
VARNOK_AVX512_INLINE std::ptrdiff_t writeShortForms(__m512i x, std::uint64_t starts, char16_t* out,
                                                    std::size_t room) {
  __m512i positions = _mm512_maskz_compress_epi8(starts, loadTable(utf8check::kIota));
  const auto forms = static_cast<std::size_t>(_mm_popcnt_u64(starts));
  if (forms > room) return -1;
  const __m512i paired = _mm512_load_si512(kPairedPositions.data());
  const __m512i low6 = splat16(0x3F);
  std::size_t o = 0;
  for (std::size_t done = 0; done < forms; done += 32) {
    // Lane k: [first, second] byte of form k, and [third, 0].
    const __m512i index = _mm512_add_epi8(_mm512_permutexvar_epi8(paired, positions), splat16(0x0100));
    positions = _mm512_alignr_epi64(positions, positions, 4);
    const __m512i a = _mm512_permutexvar_epi8(index, x);
    const __m512i third = _mm512_maskz_permutexvar_epi8(0x5555555555555555ull,
                                                        _mm512_add_epi8(index, splat8(2)), x);
    const __m512i lead = _mm512_and_si512(a, splat16(0xFF));
    const __m512i second = _mm512_and_si512(_mm512_srli_epi16(a, 8), low6);
    const __m512i two = _mm512_or_si512(_mm512_slli_epi16(_mm512_and_si512(a, splat16(0x1F)), 6),
                                        second);
    const __m512i three = _mm512_ternarylogic_epi32(
        _mm512_slli_epi16(a, 12), _mm512_slli_epi16(second, 6), _mm512_and_si512(third, low6),
        0xFE);  // a | b | c
    __m512i c = _mm512_mask_mov_epi16(lead, _mm512_cmpge_epu16_mask(lead, splat16(0xC0)), two);
    c = _mm512_mask_mov_epi16(c, _mm512_cmpge_epu16_mask(lead, splat16(0xE0)), three);
    const std::size_t lanes = std::min<std::size_t>(forms - done, 32);
    storeUnits(out + o, c, lanes, room - o);
    o += lanes;
  }
  return static_cast<std::ptrdiff_t>(o);
}

// The byte permute of sixteen three-byte forms: 16-bit lane k < 16 gets [third, second] byte of
// form k, lane 16 + k [lead, lead] (the high byte is shifted out).
constexpr std::array<std::uint8_t, 64> gatherThreeByteForms() {
  std::array<std::uint8_t, 64> index{};
  for (std::size_t k = 0; k < 16; ++k) {
    index[2 * k] = static_cast<std::uint8_t>(3 * k + 2);
    index[2 * k + 1] = static_cast<std::uint8_t>(3 * k + 1);
    index[32 + 2 * k] = static_cast<std::uint8_t>(3 * k);
    index[32 + 2 * k + 1] = static_cast<std::uint8_t>(3 * k);
  }
  return index;
}
alignas(64) constexpr std::array<std::uint8_t, 64> kGatherThreeByteForms = gatherThreeByteForms();

// The shape of sixteen three-byte forms in 48 bytes, as masks and the bits they keep: leads
// 1110xxxx, continuations 10xxxxxx; nothing past the 48 bytes.
constexpr std::array<std::uint8_t, 64> threeByteShape(std::uint8_t lead, std::uint8_t continuation) {
  std::array<std::uint8_t, 64> shape{};
  for (std::size_t i = 0; i < 48; ++i) shape[i] = i % 3 == 0 ? lead : continuation;
  return shape;
}
alignas(64) constexpr std::array<std::uint8_t, 64> kThreeByteMarks = threeByteShape(0xF0, 0xC0);
alignas(64) constexpr std::array<std::uint8_t, 64> kThreeByteExpected = threeByteShape(0xE0, 0x80);
alignas(64) constexpr std::array<std::uint8_t, 64> kThreeByteLeadLanes = threeByteShape(0xFF, 0);
// By the low six bits of a lead E0 to EF: set for E0 and ED, whose second bytes have narrower
// ranges (the general windows check those).
constexpr std::array<std::uint8_t, 64> narrowLeads() {
  std::array<std::uint8_t, 64> narrow{};
  narrow[0xE0 & 0x3F] = 0xFF;
  narrow[0xED & 0x3F] = 0xFF;
  return narrow;
}
alignas(64) constexpr std::array<std::uint8_t, 64> kNarrowLeads = narrowLeads();

// What the three-byte steps check and convert with, loaded once for a run of blocks.
struct ThreeByteConstants {
  VARNOK_AVX512_INLINE ThreeByteConstants()
      : marks(loadTable(kThreeByteMarks)),
        expected(loadTable(kThreeByteExpected)),
        leadLanes(loadTable(kThreeByteLeadLanes)),
        narrowLeads(loadTable(kNarrowLeads)),
        gather(loadTable(kGatherThreeByteForms)),
        tailWeights(_mm256_set1_epi16(0x4001)),
        tailMarks(_mm256_set1_epi16(0x2080)) {}
  __m512i marks, expected, leadLanes, narrowLeads, gather;
  __m256i tailWeights, tailMarks;
};

// Whether x holds sixteen three-byte forms with leads E1 to EC, EE or EF in its first 48 bytes, as
// far as `bytes` (a mask of the first 3k bytes) reaches; what lies past it does not count.
VARNOK_AVX512_INLINE bool threeByteFormsOnly(__m512i x, const ThreeByteConstants& c,
                                             std::uint64_t bytes) {
  const __m512i marks = _mm512_maskz_mov_epi8(bytes, c.marks);
  const __m512i expected = _mm512_maskz_mov_epi8(bytes, c.expected);
  const __m512i leadLanes = _mm512_maskz_mov_epi8(bytes, c.leadLanes);
  const __m512i shapeError = _mm512_ternarylogic_epi32(x, marks, expected, 0x6A);  // (a & b) ^ c
  const __m512i narrow = _mm512_permutexvar_epi8(x, c.narrowLeads);
  const __m512i error =
      _mm512_ternarylogic_epi32(shapeError, narrow, leadLanes, 0xF8);  // a | (b & c)
  return _mm512_test_epi8_mask(error, error) == 0;
}

// The units of the sixteen three-byte forms in the first 48 bytes of x, which hold such forms
// only. A unit is lead << 12 | (second & 3F) << 6 | (third & 3F); both continuations are
// 10xxxxxx, so third + 64 * second (one multiply-add) is that low part plus 2080.
VARNOK_AVX512_INLINE __m256i threeByteUnits(__m512i x, const ThreeByteConstants& c) {
  const __m512i parts = _mm512_permutexvar_epi8(c.gather, x);
  const __m256i tails = _mm256_sub_epi16(
      _mm256_maddubs_epi16(_mm512_castsi512_si256(parts), c.tailWeights), c.tailMarks);
  const __m256i leads = _mm256_slli_epi16(_mm512_extracti64x4_epi64(parts, 1), 12);
  return _mm256_or_si256(leads, tails);
}

// `forms` three-byte forms (1 to 16) in the first 3 * forms bytes of x (the rest zero), the common
// case of CJK text: their units at out, where `room` units (at least `forms`) may be written.
// Leads E0 and ED, whose second bytes have narrower ranges, are left to the general windows.
// False, writing nothing, when the bytes are anything else.
VARNOK_AVX512_INLINE bool decodeThreeByteForms(__m512i x, std::size_t forms, char16_t* out,
                                               std::size_t room) {
  const ThreeByteConstants c;
  if (!threeByteFormsOnly(x, c, lowBits64(3 * forms))) return false;
  const __m256i units = threeByteUnits(x, c);
  // A masked store is much slower than a whole one: past `forms`, the next block writes over it
  // or it lies past the result.
  if (room >= 16) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), units);
  } else {
    _mm256_mask_storeu_epi16(out, static_cast<__mmask16>(lowBits32(forms)), units);
  }
  return true;
}

// Up to `blocks` blocks of sixteen three-byte forms from `in`, each checked and decoded as
// decodeThreeByteForms does, with the constants held in registers: the long runs of CJK text.
// Each block reads 64 bytes (16 past its forms) and writes 16 units at out. Returns the blocks
// decoded: it stops before the first that holds anything else.
[[gnu::target(VARNOK_AVX512_TARGET)]] std::size_t decodeThreeByteBlocks(const std::uint8_t* in,
                                                                       std::size_t blocks,
                                                                       char16_t* out) {
  const ThreeByteConstants c;
  constexpr std::uint64_t kWholeBlock = ~std::uint64_t{0};  // the constants end at 48 bytes
  std::size_t k = 0;
  for (; k < blocks; ++k) {
    const __m512i x = _mm512_loadu_si512(in + 48 * k);
    if (!threeByteFormsOnly(x, c, kWholeBlock)) break;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16 * k), threeByteUnits(x, c));
  }
  return k;
}

// The units of a 32-byte half of a step of one- and two-byte forms, at every byte: the byte for
// ASCII, the form's code point for a lead (its continuation is the next byte); continuations give
// values that are never kept.
VARNOK_AVX512_INLINE __m512i shortFormValues(__m256i bytes, __m256i nextBytes, __mmask32 leads) {
  const __m512i b = _mm512_cvtepu8_epi16(bytes);
  const __m512i next = _mm512_cvtepu8_epi16(nextBytes);
  const __m512i joined = _mm512_ternarylogic_epi32(
      _mm512_slli_epi16(b, 6), _mm512_set1_epi16(0x07C0), _mm512_and_si512(next, splat16(0x3F)),
      0xEA);  // (a & b) | c
  return _mm512_mask_mov_epi16(b, leads, joined);
}

// Whether the 64 bytes of v are 32 two-byte forms, each in a 16-bit lane: a lead C2 to DF
// (110xxxxx, not C0 or C1) and a continuation (10xxxxxx).
VARNOK_AVX512_INLINE bool pairsOnly(__m512i v) {
  const __m512i shape = _mm512_ternarylogic_epi32(v, splat16(0xC0E0), splat16(0x80C0),
                                                  0x6A);  // (a & b) ^ c: zero where it fits
  return (_mm512_test_epi16_mask(shape, shape) | _mm512_testn_epi16_mask(v, splat16(0x1E))) == 0;
}

// The units of 32 two-byte forms, each in a 16-bit lane of v: one multiply-add of the payloads
// (lead * 64 + continuation).
VARNOK_AVX512_INLINE __m512i pairUnits(__m512i v) {
  return _mm512_maddubs_epi16(_mm512_and_si512(v, splat16(0x3F1F)), splat16(0x0140));
}

// A run of ASCII and two-byte forms, the common case of Latin, Greek, Cyrillic, Hebrew and Arabic
// text, from `in` (a form's start) in steps of 64 bytes whatever their mix: a lead in a step's
// last byte takes its continuation from the next step's first byte, so that where a step starts
// never waits on what the bytes before it were. Each step reads 65 bytes and writes 64 units of
// room (past what counts, the next step writes over them). It stops before the first step that
// holds anything else, ill-formed bytes included (the general windows take those), and a form
// whose continuation that step would have held is taken back.
VARNOK_AVX512_INLINE ShortFormRun decodeShortFormRun(const std::uint8_t* in, std::size_t steps,
                                                     char16_t* out) {
  const __m512i low6 = splat8(0x3F);
  std::size_t p = 0, o = 0;
  std::uint64_t carried = 0;  // 1: the last step's last byte was a lead
  for (std::size_t k = 0; k < steps; ++k, p += 64) {
    const __m512i v = _mm512_loadu_si512(in + p);
    if (carried == 0 && pairsOnly(v)) {
      _mm512_storeu_si512(out + o, pairUnits(v));
      o += 32;
      continue;
    }
    const std::uint64_t continuations = _mm512_cmplt_epi8_mask(v, splat8(-64));  // 80 to BF
    const std::uint64_t leads =  // C2 to DF
        _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v, splat8(0xC2)), splat8(0xDF - 0xC2 + 1));
    const std::uint64_t ascii = ~_mm512_movepi8_mask(v);
    if ((ascii | continuations | leads) != ~std::uint64_t{0} ||
        continuations != ((leads << 1) | carried)) {
      break;
    }
    carried = leads >> 63;
    const __m512i next = _mm512_and_si512(_mm512_loadu_si512(in + p + 1), low6);
    const std::uint64_t starts = ~continuations;
    const auto startsLow = static_cast<__mmask32>(starts);
    const auto startsHigh = static_cast<__mmask32>(starts >> 32);
    const __m512i low = shortFormValues(_mm512_castsi512_si256(v), _mm512_castsi512_si256(next),
                                        static_cast<__mmask32>(leads));
    const __m512i high = shortFormValues(_mm512_extracti64x4_epi64(v, 1),
                                         _mm512_extracti64x4_epi64(next, 1),
                                         static_cast<__mmask32>(leads >> 32));
    const auto lowCount = static_cast<std::size_t>(_mm_popcnt_u32(startsLow));
    _mm512_storeu_si512(out + o, _mm512_maskz_compress_epi16(startsLow, low));
    _mm512_storeu_si512(out + o + lowCount, _mm512_maskz_compress_epi16(startsHigh, high));
    o += lowCount + static_cast<std::size_t>(_mm_popcnt_u32(startsHigh));
  }
  // The last lead's unit was written, its continuation not looked at: taken back.
  return {p - carried, o - carried};
}

// Lane j of the low (high) half: 16-bit lane j / 2 (16 + j / 2) of the even positions' units for
// an even j, of the odd positions' (index 32 and on) for an odd j: the units back in byte order.
constexpr std::array<std::uint16_t, 32> interleavedLanes(unsigned first) {
  std::array<std::uint16_t, 32> index{};
  for (unsigned j = 0; j < 32; ++j) {
    index[j] = static_cast<std::uint16_t>((j % 2 == 0 ? 0 : 32) + first + j / 2);
  }
  return index;
}
alignas(64) constexpr std::array<std::uint16_t, 32> kLowPositions = interleavedLanes(0);
alignas(64) constexpr std::array<std::uint16_t, 32> kHighPositions = interleavedLanes(16);

// The unit at every second byte of a step of forms of one to four bytes, each byte in the low
// half of a 16-bit lane: `lanes` holds [the byte, the next one], `tails` [the next one, the one
// after], `before` [the byte before, the byte]. A lead's lane gets its form's unit (a four-byte
// form's high surrogate), the continuation after a four-byte lead the low surrogate; other
// continuations give values that are never kept.
VARNOK_AVX512_INLINE __m512i unitsAtLanes(__m512i lanes, __m512i tails, __m512i before) {
  const __m512i weights = splat16(0x0140);  // first * 64 + second
  const __m512i byte = _mm512_and_si512(lanes, splat16(0xFF));
  // (second & 3F) << 6 | (third & 3F) for a lead whose next two bytes are continuations.
  const __m512i low12 = _mm512_sub_epi16(_mm512_maddubs_epi16(tails, weights), splat16(0x2080));
  const __m512i two = _mm512_sub_epi16(_mm512_maddubs_epi16(lanes, weights), splat16(0x3080));
  const __m512i three = _mm512_or_si512(_mm512_slli_epi16(lanes, 12), low12);
  // A four-byte form's code point c: D800 + (c - 10000) >> 10 is D7C0 + (lead & 7) << 8 | low12 >> 4.
  const __m512i high = _mm512_add_epi16(
      _mm512_ternarylogic_epi32(_mm512_slli_epi16(lanes, 8), splat16(0x0700),
                                _mm512_srli_epi16(low12, 4), 0xEA),  // (a & b) | c
      splat16(0xD7C0));
  const __m512i lowSurrogate =
      _mm512_ternarylogic_epi32(low12, splat16(0x03FF), splat16(0xDC00), 0xEA);
  __m512i units = _mm512_mask_mov_epi16(byte, _mm512_cmpge_epu16_mask(byte, splat16(0xC0)), two);
  units = _mm512_mask_mov_epi16(units, _mm512_cmpge_epu16_mask(byte, splat16(0xE0)), three);
  units = _mm512_mask_mov_epi16(units, _mm512_cmpge_epu16_mask(byte, splat16(0xF0)), high);
  const __mmask32 afterFour =
      _mm512_cmpge_epu16_mask(_mm512_and_si512(before, splat16(0xFF)), splat16(0xF0));
  return _mm512_mask_mov_epi16(units, afterFour, lowSurrogate);
}

// A run of forms of any length, mixed in any way, from `in` + `p` (a form's start, with three
// bytes before it) in steps of 64 bytes: each step is checked after the three bytes before it
// (the last step's) and converts the forms that start in it, their last bytes read from the next
// step, whose check judges them. Each step reads from 3 bytes before it to 66 bytes on and writes
// 64 units of room. It stops before the first step that is ill-formed or that the loops for one
// kind of text take faster (ASCII only, or no ASCII at all), and the units of a form whose last
// bytes that step would have checked are taken back.
VARNOK_AVX512_INLINE ShortFormRun decodeMixedRun(const std::uint8_t* in, std::size_t start,
                                                 std::size_t steps, char16_t* out) {
  const __m512i lowPositions = _mm512_load_si512(kLowPositions.data());
  const __m512i highPositions = _mm512_load_si512(kHighPositions.data());
  std::size_t p = start, o = 0;
  for (std::size_t k = 0; k < steps; ++k, p += 64) {
    const __m512i x = _mm512_loadu_si512(in + p);
    const std::uint64_t high = _mm512_movepi8_mask(x);
    if (high == 0 || high == ~std::uint64_t{0}) break;
    const __m512i before = _mm512_loadu_si512(in + p - 1);
    if (wrongBytesAfter(x, before, _mm512_loadu_si512(in + p - 2),
                        _mm512_loadu_si512(in + p - 3)) != 0) {
      break;
    }
    const __m512i next = _mm512_loadu_si512(in + p + 1);
    const __m512i afterNext = _mm512_loadu_si512(in + p + 2);
    // Even bytes in the 16-bit lanes of x, odd bytes in those of the bytes one place on.
    const __m512i even = unitsAtLanes(x, next, before);
    const __m512i odd = unitsAtLanes(next, afterNext, x);
    const std::uint64_t continuations = high & ~_mm512_cmpge_epu8_mask(x, splat8(0xC0));
    const std::uint64_t fourByteLeads = _mm512_cmpge_epu8_mask(x, splat8(0xF0));
    const std::uint64_t kept =
        ~continuations | (fourByteLeads << 1) | std::uint64_t{in[p - 1] >= 0xF0};
    const auto keptLow = static_cast<__mmask32>(kept);
    const auto keptHigh = static_cast<__mmask32>(kept >> 32);
    const auto lowCount = static_cast<std::size_t>(_mm_popcnt_u32(keptLow));
    _mm512_storeu_si512(out + o, _mm512_maskz_compress_epi16(
                                     keptLow, _mm512_permutex2var_epi16(even, lowPositions, odd)));
    _mm512_storeu_si512(out + o + lowCount,
                        _mm512_maskz_compress_epi16(
                            keptHigh, _mm512_permutex2var_epi16(even, highPositions, odd)));
    o += lowCount + static_cast<std::size_t>(_mm_popcnt_u32(keptHigh));
  }
  // A form cut by the last step's end: a lead in one of its last three bytes that needs more.
  if (p != start) {
    std::size_t cut = 0;
    if (in[p - 1] >= 0xC0) {
      cut = 1;
    } else if (in[p - 2] >= 0xE0) {
      cut = 2;
    } else if (in[p - 3] >= 0xF0) {
      cut = 3;
    }
    if (cut != 0) {
      p -= cut;
      // A four-byte form wrote both its surrogates unless its lead was the step's last byte.
      o -= cut > 1 && in[p] >= 0xF0 ? 2 : 1;
    }
  }
  return {p - start, o};
}

// Leads at or before this place of a 64-byte window are taken: their forms end within it.
constexpr std::size_t kLastWholeLead = 60;

[[gnu::target(VARNOK_AVX512_TARGET)]] std::int32_t toUnitsAvx512(
    std::span<const std::uint8_t> bytes, std::span<char16_t> destination) {
  const std::uint8_t* in = bytes.data();
  const std::size_t n = bytes.size();
  char16_t* out = destination.data();
  const std::size_t room = destination.size();
  std::size_t p = 0, o = 0;
  // Whether the last window mixed ASCII or two-byte forms with longer ones: the next is then most
  // likely mixed too, and goes to a window without trying the loops of one kind of text.
  bool mixedWindow = false;
  while (p < n) {
    if (!mixedWindow) {
      // Runs of ASCII and of CJK text take loops of their own, which keep their constants in
      // registers; the windows below take everything else, and the ends.
      while (n - p >= 64 && room - o >= 64) {
        const __m512i v = _mm512_loadu_si512(in + p);
        if (_mm512_movepi8_mask(v) != 0) break;
        _mm512_storeu_si512(out + o, _mm512_cvtepu8_epi16(_mm512_castsi512_si256(v)));
        _mm512_storeu_si512(out + o + 32, _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(v, 1)));
        p += 64;
        o += 64;
      }
      // Text of one- and two-byte forms, ASCII among them (not tried where a longer form comes
      // first, as in CJK text): as many steps as the bytes (65 a step) and the room (64) allow.
      if (n - p > 64 && room - o >= 64 && in[p] < 0xE0) {
        const ShortFormRun run =
            decodeShortFormRun(in + p, std::min((n - p - 1) / 64, (room - o) / 64), out + o);
        p += run.taken;
        o += run.written;
      }
      // The last 64 bytes as 32 two-byte forms, as a short text of such letters most often is.
      if (n - p == 64 && room - o >= 32) {
        const __m512i v = _mm512_loadu_si512(in + p);
        if (pairsOnly(v)) {
          _mm512_storeu_si512(out + o, pairUnits(v));
          o += 32;
          break;
        }
      }
      if (n - p >= 48 && (in[p] & 0xF0) == 0xE0) {
        if (n - p >= 64 && room - o >= 16) {
          // Blocks that may read 64 bytes each; the last one or two take the masked loads below.
          const std::size_t blocks = std::min((n - p - 16) / 48, (room - o) / 16);
          const std::size_t decoded = decodeThreeByteBlocks(in + p, blocks, out + o);
          p += 48 * decoded;
          o += 16 * decoded;
        }
        while (n - p >= 48 && room - o >= 16 &&
               decodeThreeByteForms(_mm512_maskz_loadu_epi8(lowBits64(48), in + p), 16,
                                    out + o, room - o)) {
          p += 48;
          o += 16;
        }
      }
      // The rest of a run of three-byte forms shorter than a block, as at the end of a CJK text.
      if (n - p >= 3 && n - p < 48 && (in[p] & 0xF0) == 0xE0) {
        const std::size_t forms = (n - p) / 3;
        if (forms <= room - o &&
            decodeThreeByteForms(_mm512_maskz_loadu_epi8(lowBits64(3 * forms), in + p), forms,
                                 out + o, room - o)) {
          p += 3 * forms;
          o += forms;
        }
      }
      if (p == n) break;
    }
    // After a window that mixed short and long forms, steps of any mix while they last.
    if (mixedWindow && p >= 3 && n - p >= 66 && room - o >= 64) {
      const ShortFormRun run = decodeMixedRun(in, p, std::min((n - p - 2) / 64, (room - o) / 64),
                                              out + o);
      p += run.taken;
      o += run.written;
      if (run.taken != 0) {
        mixedWindow = false;
        continue;
      }
    }
    // A text's last bytes that start no ASCII: fewer than a form's longest, and most often a form
    // cut short, which the scalar steps take at less cost than a window.
    if (n - p < 4 && in[p] >= 0x80) {
      _mm256_zeroupper();
      if (!decodeBytesScalar(bytes, p, n, destination, o)) return 0;
      break;
    }
    const std::size_t count = std::min<std::size_t>(n - p, 64);
    const std::uint64_t real = lowBits64(count);
    const __m512i x = _mm512_maskz_loadu_epi8(real, in + p);
    const std::uint64_t high = _mm512_movepi8_mask(x);
    if (high == 0) {  // ASCII: one unit a byte
      if (room - o < count) return 0;
      _mm512_mask_storeu_epi16(out + o, static_cast<__mmask32>(real),
                               _mm512_cvtepu8_epi16(_mm512_castsi512_si256(x)));
      _mm512_mask_storeu_epi16(out + o + 32, static_cast<__mmask32>(real >> 32),
                               _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(x, 1)));
      p += count;
      o += count;
      mixedWindow = false;
      continue;
    }
    const std::uint64_t continuation = _mm512_cmplt_epi8_mask(x, splat8(-64));
    const std::uint64_t starts = ~continuation & real;
    // The forms that start up to kLastWholeLead end in the window; the window is taken up to the
    // first start after them (all of it when there is none). That start's byte is checked too:
    // it shows a form before it that is cut short.
    const std::uint64_t later = starts & ~lowBits64(kLastWholeLead + 1);
    std::size_t end = later != 0 ? static_cast<std::size_t>(_tzcnt_u64(later)) : count;
    const std::uint64_t wrong = wrongBytes(x) & lowBits64(end + 1);
    if (wrong != 0) {
      // The forms before the one that holds the first wrong byte are sound.
      const std::uint64_t startsBefore = starts & lowBits64(_tzcnt_u64(wrong));
      end = startsBefore == 0 ? 0 : 63 - static_cast<std::size_t>(__builtin_clzll(startsBefore));
    }
    const std::uint64_t taken = starts & lowBits64(end);
    const std::uint64_t longForms = _mm512_cmpge_epu8_mask(x, splat8(0xE0)) & taken;
    mixedWindow = longForms != 0 && longForms != taken;
    const bool fourByteForms = (_mm512_cmpge_epu8_mask(x, splat8(0xF0)) & taken) != 0;
    const std::ptrdiff_t written = fourByteForms ? writeForms(x, taken, out + o, room - o)
                                                 : writeShortForms(x, taken, out + o, room - o);
    if (written < 0) return 0;
    p += end;
    o += static_cast<std::size_t>(written);
    if (wrong != 0 && !decodeBytesScalar(bytes, p, p + 1, destination, o)) return 0;
  }
  return static_cast<std::int32_t>(o);
}

#pragma GCC diagnostic pop

#endif  // __x86_64__

#endif  // VARNOK_X86_SHUFFLES

}  // namespace

std::int32_t fromUnits(InstructionSet set, std::u16string_view units,
                       std::span<std::uint8_t> destination) {
#ifdef VARNOK_UTF8_AVX512
  if (set == InstructionSet::Avx512) return fromUnitsAvx512(units, destination);
#endif
#ifdef VARNOK_X86_SHUFFLES
  if (set >= InstructionSet::Avx2) return fromUnitsAvx2(units, destination);
  if (set == InstructionSet::Ssse3) return fromUnitsSsse3(units, destination);
#endif
  static_cast<void>(set);
  return fromUnitsPortable(units, destination);
}

std::int32_t toUnits(InstructionSet set, std::span<const std::uint8_t> bytes,
                     std::span<char16_t> destination) {
#ifdef VARNOK_UTF8_AVX512
  if (set == InstructionSet::Avx512) return toUnitsAvx512(bytes, destination);
#endif
#ifdef VARNOK_X86_SHUFFLES
  if (set >= InstructionSet::Avx2) return toUnitsAvx2(bytes, destination);
  if (set == InstructionSet::Ssse3) return toUnitsSsse3(bytes, destination);
#endif
  static_cast<void>(set);
  return toUnitsPortable(bytes, destination);
}

}  // namespace varnok::Utf8Conversion
