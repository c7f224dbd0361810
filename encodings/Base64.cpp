#include "encodings/Base64.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/CodePage.h"

namespace varnok {
namespace {

// The 64 digits in value order, then the pad.
constexpr std::u16string_view kAlphabet =
    u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
constexpr std::uint8_t kPadPosition = 64;
constexpr std::uint8_t kNotFound = 0xFF;

// Zero-based position in kAlphabet of every code unit below 128; kNotFound elsewhere.
constexpr std::array<std::uint8_t, 128> kAlphabetPositions = [] {
  std::array<std::uint8_t, 128> positions{};
  positions.fill(kNotFound);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    positions[kAlphabet[i]] = static_cast<std::uint8_t>(i);
  }
  return positions;
}();

// The two digits of every 12-bit value, first digit first: the encoder writes two digits with
// one 4-byte copy.
using DigitPair = std::array<char16_t, 2>;
constexpr std::array<DigitPair, 4096> kDigitPairs = [] {
  std::array<DigitPair, 4096> pairs{};
  for (std::size_t v = 0; v < pairs.size(); ++v) pairs[v] = {kAlphabet[v >> 6], kAlphabet[v & 63]};
  return pairs;
}();

// The 6-bit value of every code unit below 256 in bits 0 to 5, or kNotDigit for the pad and for
// every character outside the alphabet; four lookups or-ed together show at once whether a
// group is four plain digits.
constexpr std::uint32_t kNotDigit = 0x100;
constexpr std::array<std::uint32_t, 256> kDigitValues = [] {
  std::array<std::uint32_t, 256> values{};
  values.fill(kNotDigit);
  for (std::size_t v = 0; v < 64; ++v) values[kAlphabet[v]] = static_cast<std::uint32_t>(v);
  return values;
}();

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

}  // namespace

void Base64::LoadAlphabet() {
  for (std::size_t v = 0; v < alphabetTable.size(); ++v) alphabetTable[v] = kAlphabet[v];
}

Text Base64::EncodeBase64Byte(const ByteArray& sValue) {
  LoadAlphabet();
  const std::vector<std::uint8_t>& bytes = sValue.elements();
  const std::size_t n = bytes.size();
  std::u16string text((n + 2) / 3 * 4, u'=');
  char16_t* out = text.data();
  std::size_t p = 0;
  // Whole groups: the same digits as alphabetTable gives, two at a time.
  const std::uint8_t* in = bytes.data();
  for (; p + 3 <= n; p += 3, in += 3, out += 4) {
    const std::uint32_t group = (in[0] << 16) | (in[1] << 8) | in[2];
    std::memcpy(out, kDigitPairs[group >> 12].data(), sizeof(DigitPair));
    std::memcpy(out + 2, kDigitPairs[group & 0xFFF].data(), sizeof(DigitPair));
  }
  // A short last group: its missing bytes count as 0 and only the digits of real bits are
  // written; the pads are already in place.
  const std::size_t real = n - p;
  if (real > 0) {
    const std::uint32_t b1 = bytes[p];
    const std::uint32_t b2 = real > 1 ? bytes[p + 1] : 0;
    *out++ = alphabetTable[b1 >> 2];
    *out++ = alphabetTable[((b1 & 3) << 4) | (b2 >> 4)];
    if (real > 1) *out++ = alphabetTable[(b2 & 15) << 2];
  }
  return Text(std::move(text));
}

ByteArray Base64::decodeBase64Byte(const Text& str2decode) {
  const std::u16string& given = str2decode.units();
  const bool hasCarriageReturn = given.find(u'\r') != std::u16string::npos;
  const std::u16string stripped = hasCarriageReturn ? withoutLineBreaks(given) : std::u16string();
  const std::u16string_view s = hasCarriageReturn ? std::u16string_view(stripped) : given;
  if (s.empty()) return ByteArray::absent();

  std::vector<std::uint8_t> out((s.size() + 3) / 4 * 3);
  std::uint8_t* written = out.data();
  for (std::size_t q = 0; q < s.size(); q += 4) {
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
      if (position == kNotFound) return ByteArray::absent();
      if (position == kPadPosition) {
        k = t;
        break;
      }
      slot[t] = position;
    }
    // A pad in first or second place leaves no whole byte: refused like any malformed text.
    if (k < 2) return ByteArray::absent();
    const std::uint8_t bytes[3] = {
        static_cast<std::uint8_t>((slot[0] << 2) | (slot[1] >> 4)),
        static_cast<std::uint8_t>(((slot[1] & 15) << 4) | (slot[2] >> 2)),
        static_cast<std::uint8_t>(((slot[2] & 3) << 6) | slot[3]),
    };
    written = std::copy(bytes, bytes + (k - 1), written);
  }
  out.resize(static_cast<std::size_t>(written - out.data()));
  return ByteArray(std::move(out));
}

Text Base64::EncodeBase64String(const Text& str2Encode) {
  return EncodeBase64Byte(ByteArray(CodePage::toAnsiBytes(str2Encode)));
}

Text Base64::decodeBase64String(const Text& str2decode) {
  const ByteArray bytes = decodeBase64Byte(str2decode);
  if (!bytes.isPresent()) return Text();
  return CodePage::fromAnsiBytes(bytes.elements());
}

}  // namespace varnok
