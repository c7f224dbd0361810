/*
 * Checks the UTF-8 encoder, the whole-buffer decoder and the piecewise decoder of UTF8.h against
 * hand-written tables and against a second converter defined here. The encoder's result is a
 * packed Text, whose storage bytes are themselves the UTF-8 bytes, so results are compared through
 * storageBytes() and fed back in with Text::fromStorage. The decode table also runs against
 * referenceDecode, which ties the reference to the hand-written cases before the random tests lean
 * on it. Random input comes from generators with fixed seeds, so a failing round number can be
 * reproduced.
 */
#include "encodings/UTF8.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/AutomationError.h"
#include "tests/TestSupport.h"

using namespace std::string_literals;

namespace varnok {
namespace {

using test::hexBytes;

std::u16string units(std::initializer_list<char16_t> list) { return std::u16string(list); }

// ---- An independent UTF-16 <-> UTF-8 converter, written from RFC 3629 and the Unicode
// Standard's well-formed byte sequences, with one U+FFFD per maximal ill-formed subpart.

void appendCodePoint(std::vector<std::uint8_t>& out, char32_t c) {
  // Takes any value, surrogates included, without checking: referenceEncode filters them out
  // beforehand, while randomUtf8ish relies on getting ill-formed bytes such as ED A0 80 for
  // U+D800.
  if (c < 0x80) {
    out.push_back(static_cast<std::uint8_t>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<std::uint8_t>(0xC0 | (c >> 6)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // U+4E2D: 4 gives E4, the middle six bits 38 give B8 and the low six bits 2D give AD.
    out.push_back(static_cast<std::uint8_t>(0xE0 | (c >> 12)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<std::uint8_t>(0xF0 | (c >> 18)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
  }
}

bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

std::vector<std::uint8_t> referenceEncode(std::u16string_view text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    // The length test must come before text[i + 1] is read. A high half at the end of the text, or
    // before anything but a low half, falls through to the replacement branch and uses up one unit
    // only, so D83D D83D DE00 becomes one U+FFFD and then a whole pair.
    if (isHigh(u) && i + 1 < text.size() && isLow(text[i + 1])) {
      // D83D DE00: 3D shifted by 10 is F400, plus 200 is F600, plus 10000 gives U+1F600.
      appendCodePoint(out, 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      // Steps over the low half, which would otherwise be encoded a second time as an unpaired
      // one.
      ++i;
    } else if (isHigh(u) || isLow(u)) {
      appendCodePoint(out, 0xFFFD);
    } else {
      appendCodePoint(out, u);
    }
  }
  return out;
}

// Works in two stages per sequence: the lead byte fixes the length and the range of the second
// byte, then continuation bytes are taken while they fit. Each turn of the loop moves i forward by
// at least one byte, so it ends on any input.
std::u16string referenceDecode(const std::vector<std::uint8_t>& bytes) {
  std::u16string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t lead = bytes[i];
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte, by lead byte.
    std::size_t length = 0;
    // The narrowed ranges shut out what the length alone would let through: E0 below A0 and F0
    // below 90 would be overlong forms, ED above 9F would be a surrogate, F4 above 8F would pass
    // U+10FFFF. ED has to be tested before the general E1 to EF branch, which would otherwise give
    // it the full range.
    std::uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead == 0xE0) length = 3, low = 0xA0;
    else if (lead == 0xED) length = 3, high = 0x9F;
    else if (lead >= 0xE1 && lead <= 0xEF) length = 3;
    else if (lead == 0xF0) length = 4, low = 0x90;
    else if (lead == 0xF4) length = 4, high = 0x8F;
    else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
    if (length == 0) {  // not a lead byte at all
      out.push_back(0xFFFD);
      // Only the one byte is consumed, so C0 80 gives two replacements: C0 here, and 80 on the
      // next turn.
      ++i;
      continue;
    }
    // Take continuation bytes while they can still make a well-formed sequence.
    std::size_t j = i + 1;
    // k is the position within the sequence and j the index in the buffer; the narrowed range
    // applies at k == 1 alone, later bytes take the full 80 to BF.
    for (std::size_t k = 1; k < length && j < bytes.size(); ++k, ++j) {
      const std::uint8_t from = k == 1 ? low : 0x80, to = k == 1 ? high : 0xBF;
      if (bytes[j] < from || bytes[j] > to) break;
    }
    // True both when a byte did not fit and when the input ran out. Decoding resumes at j, the
    // byte that did not fit, because it may start a sequence itself: F0 9F C3 A9 gives one U+FFFD
    // for F0 9F, then C3 A9 is read as U+00E9.
    if (j < i + length) {  // bytes i..j-1 are a maximal ill-formed subpart
      out.push_back(0xFFFD);
      i = j;
      continue;
    }
    // Keeps the payload bits of the lead byte: the mask is 1F for length 2, 0F for length 3 and 07
    // for length 4.
    char32_t c = lead & (0xFF >> (length + 1));
    for (std::size_t k = i + 1; k < j; ++k) c = (c << 6) | (bytes[k] & 0x3F);
    // The reverse of the pair formula in referenceEncode: U+1F600 less 10000 is F600, whose upper
    // bits 3D give D83D and whose lower ten bits 200 give DE00.
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i = j;
  }
  return out;
}

// ---- EncodeUTF8

struct EncodeCase {
  std::u16string text;
  const char* utf8Hex;
  const char* why;
};

// One instance per EncodeCase; the reason text in each case is printed when a check fails.
class EncodeUTF8Test : public testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeUTF8Test, GivesExactlyTheUtf8Bytes) {
  UTF8 converter;
  const std::vector<std::uint8_t> expected = hexBytes(GetParam().utf8Hex);
  const Text packed = converter.EncodeUTF8(Text(GetParam().text));
  EXPECT_EQ(packed.storageBytes(), expected) << GetParam().why;
  EXPECT_EQ(packed.byteLength(), expected.size()) << GetParam().why;
  // length() counts whole 16-bit units, so an odd last byte is left out: "A" packs to one byte and
  // length 0, U+4E2D to three bytes and length 1.
  EXPECT_EQ(packed.length(), expected.size() / 2) << GetParam().why;
}

// Texts that contain U+0000 carry the s suffix; without it the conversion from a plain literal
// would stop at the first zero and the case would test a shorter text.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeUTF8Test,
    testing::Values(
        EncodeCase{u"", "", "empty text"},
        EncodeCase{u"A", "41", "odd byte length, no whole character"},
        EncodeCase{u"AB", "4142", "even byte length"},
        EncodeCase{u"\u00e9", "c3a9", "two-byte form"},
        EncodeCase{u"\u4e2d", "e4b8ad", "three-byte form"},
        EncodeCase{u"\U0001F600", "f09f9880", "a pair is one four-byte form"},
        EncodeCase{u"A\u0000B"s, "410042", "U+0000 kept"},
        EncodeCase{u"\u0000"s, "00", "U+0000 alone"},
        EncodeCase{u"\ufeffA", "efbbbf41", "byte-order mark kept"},
        EncodeCase{u"\u007f", "7f", "last one-byte unit"},
        EncodeCase{u"\u0080", "c280", "first two-byte unit"},
        EncodeCase{u"\u07ff", "dfbf", "last two-byte unit"},
        EncodeCase{u"\u0800", "e0a080", "first three-byte unit"},
        EncodeCase{u"\ud7ff", "ed9fbf", "last unit below the surrogates"},
        EncodeCase{u"\ue000", "ee8080", "first unit above the surrogates"},
        EncodeCase{u"\uffff", "efbfbf", "last unit"},
        EncodeCase{u"\U00010000", "f0908080", "first pair"},
        EncodeCase{u"\U0010FFFF", "f48fbfbf", "last pair"},
        EncodeCase{units({0xD800}), "efbfbd", "lone high half"},
        EncodeCase{units({0xDC00}), "efbfbd", "lone low half"},
        EncodeCase{units({0xDC00, 0xD800}), "efbfbdefbfbd", "halves in the wrong order"},
        EncodeCase{units({0xD83D, u'A'}), "efbfbd41", "high half before a non-half"},
        EncodeCase{units({u'A', 0xD83D}), "41efbfbd", "high half at the end"},
        EncodeCase{units({0xD83D, 0xD83D, 0xDE00}), "efbfbdf09f9880", "two highs, one low"}));

TEST(UTF8, EncodeLooksOnlyAtWholeCharacters) {
  UTF8 converter;
  // A packed text of three bytes holds one whole character, U+4241; its odd byte is not one.
  EXPECT_EQ(converter.EncodeUTF8(Text::fromStorage(hexBytes("414243"))).storageBytes(),
            hexBytes("e48981"));
  // A single byte makes no whole character, so the encoder has nothing to encode although the
  // storage is not empty.
  EXPECT_TRUE(converter.EncodeUTF8(Text::fromStorage(hexBytes("41"))).empty());
}

TEST(UTF8, EncodedTextReadsAsPackedUnits) {
  UTF8 converter;
  // C3 A9, first byte low: the single unit U+A9C3.
  EXPECT_EQ(converter.EncodeUTF8(Text(u"\u00e9")).units(), u"\ua9c3");
}

// ---- Decode

struct DecodeCase {
  const char* utf8Hex;
  std::u16string text;
  const char* why;
};

// Each DecodeCase runs through the array decoder, the packed-text decoder, the reference and the
// piecewise decoder, so a new row is checked by all of them at once.
class DecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, DecodesArray) {
  UTF8 converter;
  EXPECT_EQ(converter.Decode(ByteArray(hexBytes(GetParam().utf8Hex))).units(), GetParam().text)
      << GetParam().why;
}

TEST_P(DecodeTest, DecodesPackedText) {
  UTF8 converter;
  // Rows with an odd number of bytes, such as "41", also show that DecodeUTF8 reads the storage to
  // its last byte, unlike EncodeUTF8, which drops an odd one.
  const Text packed = Text::fromStorage(hexBytes(GetParam().utf8Hex));
  EXPECT_EQ(converter.DecodeUTF8(packed).units(), GetParam().text) << GetParam().why;
}

TEST_P(DecodeTest, AgreesWithTheReference) {
  // Holds the reference itself to the table, since the random tests have no other source of
  // expected text.
  EXPECT_EQ(referenceDecode(hexBytes(GetParam().utf8Hex)), GetParam().text) << GetParam().why;
}

// The text of `bytes` given to UTF8Pieces in pieces that end at `ends` (and at the end).
std::u16string decodedInPieces(const std::vector<std::uint8_t>& bytes, const std::vector<std::size_t>& ends) {
  // The constructor is given the byte count of all pieces together, not that of the first one.
  UTF8Pieces pieces(bytes.size());
  std::size_t start = 0;
  for (std::size_t end : ends) {
    // The ends must not decrease or pass bytes.size(), or end - start would wrap and subspan would
    // leave the buffer. Two equal ends give an empty piece, which add has to accept.
    pieces.add(std::span(bytes).subspan(start, end - start));
    start = end;
  }
  // Added even when the last end was bytes.size(), so the final piece may be empty.
  pieces.add(std::span(bytes).subspan(start));
  return pieces.finish().units();
}

// However the bytes are cut into pieces (at any one place, or byte by byte), the text is Decode's.
TEST_P(DecodeTest, DecodesInPiecesCutAnywhere) {
  const std::vector<std::uint8_t> bytes = hexBytes(GetParam().utf8Hex);
  std::vector<std::size_t> everyByte;
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    // Cuts at 0 and at bytes.size() are included, so one of the two pieces is empty there. The
    // collected cuts then drive the last check: for C3 A9 they are 0, 1, 2, which gives an empty
    // piece, C3, A9 and another empty piece.
    EXPECT_EQ(decodedInPieces(bytes, {cut}), GetParam().text) << GetParam().why << ", cut at " << cut;
    everyByte.push_back(cut);
  }
  EXPECT_EQ(decodedInPieces(bytes, everyByte), GetParam().text) << GetParam().why << ", byte by byte";
}

// The replacement character, kept short so that the tables below show at a glance how many are
// expected.
constexpr char16_t R = 0xFFFD;

INSTANTIATE_TEST_SUITE_P(
    WellFormed, DecodeTest,
    testing::Values(
        DecodeCase{"", u"", "empty"},
        DecodeCase{"41", u"A", "odd length"},
        DecodeCase{"410042", u"A\u0000B"s, "00 byte is U+0000"},
        DecodeCase{"efbbbf41", u"\ufeffA", "byte-order mark kept"},
        DecodeCase{"c3a9e4b8adf09f9880", u"\u00e9\u4e2d\U0001F600", "every length"},
        DecodeCase{"7fc280dfbfe0a080ed9fbfee8080efbfbf",
                   u"\u007f\u0080\u07ff\u0800\ud7ff\ue000\uffff", "range boundaries"},
        DecodeCase{"f0908080f48fbfbf", u"\U00010000\U0010FFFF", "first and last pair"}));

// The number of replacements is what these rows pin down. E4 B8 at the end is a valid beginning
// and gives one; E0 80 80 gives three, because 80 cannot follow E0 and each byte then stands
// alone. In the last row F1 80 80, E1 80 and C2 give one each before the b.
INSTANTIATE_TEST_SUITE_P(
    IllFormed, DecodeTest,
    testing::Values(
        DecodeCase{"80", units({R}), "stray continuation"},
        DecodeCase{"41bf42", units({u'A', R, u'B'}), "stray continuation between letters"},
        DecodeCase{"8080", units({R, R}), "each stray continuation"},
        DecodeCase{"c080", units({R, R}), "C0 is never a lead"},
        DecodeCase{"c1bf", units({R, R}), "C1 is never a lead"},
        DecodeCase{"f5808080", units({R, R, R, R}), "F5 is never a lead"},
        DecodeCase{"ff", units({R}), "FF"},
        DecodeCase{"fe41", units({R, u'A'}), "FE"},
        DecodeCase{"e08080", units({R, R, R}), "overlong three-byte form"},
        DecodeCase{"e09fbf", units({R, R, R}), "overlong three-byte form, top"},
        DecodeCase{"f0808080", units({R, R, R, R}), "overlong four-byte form"},
        DecodeCase{"f08fbfbf", units({R, R, R, R}), "overlong four-byte form, top"},
        DecodeCase{"eda080", units({R, R, R}), "high surrogate in UTF-8"},
        DecodeCase{"edbfbf", units({R, R, R}), "low surrogate in UTF-8"},
        DecodeCase{"eda0bdedb880", units({R, R, R, R, R, R}), "surrogate pair in UTF-8"},
        DecodeCase{"f4908080", units({R, R, R, R}), "past U+10FFFF"},
        DecodeCase{"c3", units({R}), "two-byte form cut at the end"},
        DecodeCase{"e4b8", units({R}), "three-byte form cut at the end"},
        DecodeCase{"f09f98", units({R}), "four-byte form cut at the end"},
        DecodeCase{"c341", units({R, u'A'}), "cut by a letter"},
        DecodeCase{"e4b841", units({R, u'A'}), "three-byte form cut by a letter"},
        DecodeCase{"f09fc3a9", units({R, 0xE9}), "cut by a new lead"},
        DecodeCase{"e4b8e4b8ad", units({R, 0x4E2D}), "cut sequence then a whole one"},
        DecodeCase{"61f18080e180c262806380bf64",
                   units({u'a', R, R, R, u'b', R, u'c', R, R, u'd'}),
                   "the Unicode Standard's example of maximal subparts"}));

TEST(UTF8, DecodeUTF8ReadsTheStorageOfAnOrdinaryText) {
  UTF8 converter;
  // An ordinary Text stores each unit low byte first, so "AB" is 41 00 42 00 and both zero bytes
  // decode to U+0000.
  EXPECT_EQ(converter.DecodeUTF8(Text(u"AB")).units(), u"A\u0000B\u0000"s);
  EXPECT_TRUE(converter.DecodeUTF8(Text()).empty());
}

TEST(UTF8, DecodeOfAbsentArrayRaisesSubscriptOutOfRange) {
  UTF8 converter;
  try {
    converter.Decode(ByteArray::absent());
    // Reached only if Decode returned normally.
    FAIL() << "no error raised";
  } catch (const AutomationError& error) {
    EXPECT_EQ(error.number(), PlatformError::kSubscriptOutOfRange);
    EXPECT_EQ(error.description(), "Subscript out of range");
    EXPECT_TRUE(error.source().empty());
  }
  // An array that exists but has no elements is a different case from an absent one: it decodes to
  // the empty text without an error.
  EXPECT_TRUE(converter.Decode(ByteArray(std::vector<std::uint8_t>{})).empty());
}

// ---- Random round trips against the reference

// A random text of units drawn from every encoded length, with some unpaired halves.
std::u16string randomText(std::mt19937& random, bool withLoneHalves) {
  std::u16string text;
  // A target rather than an exact size: a pair added at one unit short of it makes the text one
  // unit longer, so pairs are not cut.
  const std::size_t length = random() % 40;
  while (text.size() < length) {
    // With five choices the default branch, the only one that adds single halves, cannot be
    // reached.
    switch (random() % (withLoneHalves ? 6 : 5)) {
      case 0: text.push_back(static_cast<char16_t>(random() % 0x80)); break;
      case 1: text.push_back(static_cast<char16_t>(0x80 + random() % 0x780)); break;
      case 2: text.push_back(static_cast<char16_t>(0x800 + random() % (0xD800 - 0x800))); break;
      case 3: text.push_back(static_cast<char16_t>(0xE000 + random() % 0x2000)); break;
      case 4:
        text.push_back(static_cast<char16_t>(0xD800 + random() % 0x400));
        text.push_back(static_cast<char16_t>(0xDC00 + random() % 0x400));
        break;
      // Any half, high or low. A high one may happen to be followed by a low one and so form a
      // real pair, which is why the expected bytes come from the reference and not from the branch
      // taken.
      default: text.push_back(static_cast<char16_t>(0xD800 + random() % 0x800)); break;
    }
  }
  return text;
}

TEST(UTF8, RandomTextsEncodeAsTheReferenceAndComeBack) {
  UTF8 converter;
  std::mt19937 random(5);
  for (int round = 0; round < 3000; ++round) {
    // Even rounds hold well-formed text only, odd rounds may hold unpaired halves.
    const bool withLoneHalves = round % 2 == 1;
    const Text text(randomText(random, withLoneHalves));
    const std::vector<std::uint8_t> expected = referenceEncode(text.units());
    const Text packed = converter.EncodeUTF8(text);
    ASSERT_EQ(packed.storageBytes(), expected) << "round " << round;
    const std::u16string back = converter.DecodeUTF8(packed).units();
    ASSERT_EQ(back, referenceDecode(expected)) << "round " << round;
    // An unpaired half is encoded as U+FFFD and cannot be recovered, so only well-formed texts are
    // compared with their source.
    if (!withLoneHalves) {
      ASSERT_EQ(back, text.units()) << "round " << round;
    }
  }
}

// Random bytes made of whole, cut and broken sequences around every boundary of the lead and
// continuation ranges.
std::vector<std::uint8_t> randomUtf8ish(std::mt19937& random) {
  static constexpr std::uint8_t kEdges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0,
                                            0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC,
                                            0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5,
                                            0xF8, 0xFE, 0xFF};
  std::vector<std::uint8_t> bytes;
  const std::size_t pieces = random() % 16;
  for (std::size_t p = 0; p < pieces; ++p) {
    if (random() % 2 == 0) {
      bytes.push_back(kEdges[random() % std::size(kEdges)]);
      continue;
    }
    // A code point of a random encoded length, surrogate code points included.
    static constexpr char32_t kLengthStarts[] = {0, 0x80, 0x800, 0x10000, 0x110000};
    // Picks one of four length classes; the fifth entry of the table is only the end of the last
    // class, read through lengthClass + 1.
    const std::size_t lengthClass = random() % 4;
    const char32_t first = kLengthStarts[lengthClass];
    std::vector<std::uint8_t> whole;
    const char32_t width = kLengthStarts[lengthClass + 1] - first;
    appendCodePoint(whole, first + static_cast<char32_t>(random() % width));
    // Keeps between one byte and all of them, so a three-byte form stays whole one time in three.
    // The pieces are joined without separators, and the next one may therefore complete or break a
    // sequence that was cut.
    whole.resize(1 + random() % whole.size());  // sometimes cut short
    bytes.insert(bytes.end(), whole.begin(), whole.end());
  }
  return bytes;
}

TEST(UTF8, RandomBytesDecodeAsTheReference) {
  UTF8 converter;
  std::mt19937 random(11);
  for (int round = 0; round < 20000; ++round) {
    const std::vector<std::uint8_t> bytes = randomUtf8ish(random);
    const std::u16string decoded = converter.Decode(ByteArray(bytes)).units();
    ASSERT_EQ(decoded, referenceDecode(bytes)) << "round " << round;
    // Every byte ends up in a character or in a replacement, so only empty input may give empty
    // text.
    ASSERT_EQ(decoded.empty(), bytes.empty()) << "round " << round;
  }
}

// Longer runs of whole, cut and broken sequences, cut into pieces of random sizes (empty ones
// and runs of tiny ones included): the same text as Decode of all the bytes.
TEST(UTF8, RandomBytesDecodeInRandomPiecesAsAWhole) {
#ifdef _WIN32
  // Wine's converter takes the byte after a lead byte that lacks its continuation into the same
  // replacement: "E0 41" gives U+FFFD alone, "E0 80" one U+FFFD (ICU and the library's own
  // converter give U+FFFD U+0041 and two U+FFFD). Pieces cut right after such a lead then decode
  // as the standard says, and the whole does not.
  GTEST_SKIP() << "Wine's converter takes the byte after a lead byte without its continuation into "
                  "one replacement with it, so a whole text decodes differently from its pieces";
#endif
  UTF8 converter;
  std::mt19937 random(13);
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::uint8_t> bytes;
    for (int run = 0; run < 8; ++run) {
      const std::vector<std::uint8_t> more = randomUtf8ish(random);
      bytes.insert(bytes.end(), more.begin(), more.end());
    }
    std::vector<std::size_t> ends;
    // Steps run from 0 to 5: a step of 0 repeats an end and makes an empty piece, and the first
    // end is 0, so the first piece is empty too. Ends stay below bytes.size(), as decodedInPieces
    // requires.
    for (std::size_t end = 0; end < bytes.size(); end += random() % 6) ends.push_back(end);
    ASSERT_EQ(decodedInPieces(bytes, ends), converter.Decode(ByteArray(bytes)).units()) << "round " << round;
  }
}

}  // namespace
}  // namespace varnok
