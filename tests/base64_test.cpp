/*
 * Checks the Base64 codec in both directions, for byte arrays and for text in an ANSI code page.
 * Tables of fixed cases pin the padding, the CR LF removal and the refusals, using a codec on
 * which no path was chosen. Random bytes then go through round trips, and where OpenSSL is present
 * its encoder gives a second opinion. The last group of checks selects each supported path in turn
 * and compares it with group-by-group decoding or with the portable path. The random generators
 * have fixed seeds, so a failure repeats with the same input.
 */
#include "encodings/Base64.h"

#include <gtest/gtest.h>

// The Windows test program is cross-built without OpenSSL; there the round trip alone is checked.
#if __has_include(<openssl/evp.h>)
#include <openssl/evp.h>
#define VARNOK_HAVE_OPENSSL 1
#endif

#include <random>

#include "platform/AutomationError.h"
#include "tests/TestSupport.h"
#include "tests/VectorState.h"

using namespace std::string_literals;

namespace varnok {
namespace {

using test::bytesOf;
using test::ScopedCodePage;

struct EncodeCase {
  std::string bytes;
  std::u16string expected;
};

class Base64EncodeTest : public testing::TestWithParam<EncodeCase> {};

TEST_P(Base64EncodeTest, EncodesPadded) {
  Base64 codec;
  EXPECT_EQ(codec.EncodeBase64Byte(ByteArray(bytesOf(GetParam().bytes))).units(),
            GetParam().expected);
}

// "A" is 41 hex, bits 010000 01; filled up with zeros they give 16 and 16, hence "QQ==". The last
// case holds a zero byte, so its string needs the explicit length 5, and its bytes reach both
// digits 62 and up ("/") and the padding.
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64EncodeTest,
    testing::Values(
        EncodeCase{"", u""}, EncodeCase{"A", u"QQ=="}, EncodeCase{"AB", u"QUI="},
        EncodeCase{"ABC", u"QUJD"}, EncodeCase{"ABCD", u"QUJDRA=="},
        // RFC 4648 section 10.
        EncodeCase{"f", u"Zg=="}, EncodeCase{"fo", u"Zm8="}, EncodeCase{"foo", u"Zm9v"},
        EncodeCase{"foob", u"Zm9vYg=="}, EncodeCase{"fooba", u"Zm9vYmE="},
        EncodeCase{"foobar", u"Zm9vYmFy"},
        EncodeCase{std::string("\xff\xfe\xfd\x00\x01", 5), u"//79AAE="}));

// An absent result means the text was refused or held no group; it is kept apart from a present
// array, which the test compares byte by byte.
struct DecodeCase {
  std::u16string text;
  std::optional<std::string> expected;  // nullopt: absent array
  const char* why;
};

class Base64DecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(Base64DecodeTest, Decodes) {
  Base64 codec;
  const ByteArray result = codec.decodeBase64Byte(Text(GetParam().text));
  if (GetParam().expected) {
    ASSERT_TRUE(result.isPresent()) << GetParam().why;
    EXPECT_EQ(result.elements(), bytesOf(*GetParam().expected)) << GetParam().why;
  } else {
    EXPECT_FALSE(result.isPresent()) << GetParam().why;
  }
}

// In "QQ=\r\nQUJD" the CR LF goes first, leaving the groups "QQ=Q" and "UJD". The first ends at
// its pad and gives "A"; the second is completed to "UJDA", digits 20, 9, 3, 0, which are the
// bytes 50 90 C0. Removal is a single pass: "QU\r\r\n\nJD" loses its inner pair, and the outer CR
// and LF that then meet make the text invalid.
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64DecodeTest,
    testing::Values(
        DecodeCase{u"QUJD", "ABC", "whole group"},
        DecodeCase{u"QUI=", "AB", "one pad"},
        DecodeCase{u"QQ==", "A", "two pads"},
        DecodeCase{u"Zm9vYmFy", "foobar", "RFC 4648 vector"},
        DecodeCase{u"Zm9vYmE=", "fooba", "RFC 4648 vector"},
        DecodeCase{u"QQ==QUJD", "AABC", "a pad ends only its own group"},
        DecodeCase{u"QQ", std::string("A\0\0", 3), "short final group completed with A digits"},
        DecodeCase{u"QUI", std::string("AB\0", 3), "three-character final group"},
        DecodeCase{u"Q", std::string("\x40\0\0", 3), "one-character final group"},
        DecodeCase{u"QU\r\nJD", "ABC", "CR LF inside a group is removed"},
        DecodeCase{u"QUJD\r\nQUJD", "ABCABC", "CR LF between groups is removed"},
        DecodeCase{u"QQ=\r\nQUJD", std::string("A\x50\x90\xc0", 4),
                   "CR LF right after a pad is removed before the groups are formed"},
        DecodeCase{u"QUJDQUJDQUJDQUJD\r\nQUJD", "ABCABCABCABCABC", "CR LF after a block of sixteen"},
        DecodeCase{u"QQ=!", "A", "characters after a pad in its group are not looked at"},
        DecodeCase{u"qq==", "\xaa", "lookup is case-sensitive"},
        DecodeCase{u"", std::nullopt, "empty text holds no group"},
        DecodeCase{u"\r\n\r\n", std::nullopt, "only CR LF pairs"},
        DecodeCase{u"QUJD\n", std::nullopt, "lone LF"},
        DecodeCase{u"QUJD\r", std::nullopt, "lone CR"},
        DecodeCase{u"QU\r\r\n\nJD", std::nullopt, "a pair formed by a removal stays"},
        DecodeCase{u"QUJD ", std::nullopt, "space"},
        DecodeCase{u"QUJD\t", std::nullopt, "tab"},
        DecodeCase{u"QUJ-", std::nullopt, "URL-safe digit"},
        DecodeCase{u"QUJ_", std::nullopt, "URL-safe digit"},
        DecodeCase{u"QUJ\u00e9", std::nullopt, "non-ASCII character"},
        DecodeCase{u"QUJ\u0141", std::nullopt, "unit whose low byte is a digit"},
        DecodeCase{u"QUJD\0"s, std::nullopt, "U+0000"},
        DecodeCase{u"====", std::nullopt, "pad in first place"},
        DecodeCase{u"Q===", std::nullopt, "pad in second place"},
        DecodeCase{u"QUJDQ===", std::nullopt, "pad in second place after a good group"},
        DecodeCase{u"QUJD!", std::nullopt, "bad character in a short final group"}));

// An absent array is not an empty one: the empty array encodes to the empty text, while this one
// raises. Without FAIL a call that returned normally would pass unnoticed.
TEST(Base64, EncodeOfAbsentArrayRaisesSubscriptOutOfRange) {
  Base64 codec;
  try {
    codec.EncodeBase64Byte(ByteArray::absent());
    FAIL() << "no error raised";
  } catch (const AutomationError& error) {
    EXPECT_EQ(error.number(), PlatformError::kSubscriptOutOfRange);
    EXPECT_EQ(error.description(), "Subscript out of range");
  }
}

TEST(Base64, RoundTripsEveryLengthUpTo300) {
  Base64 codec;
  std::mt19937 random(42);
  for (std::size_t n = 0; n <= 300; ++n) {
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    const Text encoded = codec.EncodeBase64Byte(ByteArray(bytes));
    // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    ASSERT_EQ(encoded.length(), (n + 2) / 3 * 4) << n;
#ifdef VARNOK_HAVE_OPENSSL
    // An independent encoder gives the same digits.
    std::string reference(encoded.length() + 1, '\0');
    // EVP_EncodeBlock also writes a closing NUL, hence the one extra character in the buffer; its
    // return value leaves that NUL out, so the resize drops it.
    reference.resize(static_cast<std::size_t>(EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(reference.data()), bytes.data(), static_cast<int>(n))));
    ASSERT_EQ(encoded.units(), std::u16string(reference.begin(), reference.end())) << n;
#endif
    const ByteArray decoded = codec.decodeBase64Byte(encoded);
    // The empty array does not come back as such: it encodes to the empty text, which decodes to
    // an absent array.
    if (n == 0) {
      EXPECT_FALSE(decoded.isPresent());
    } else {
      ASSERT_TRUE(decoded.isPresent()) << n;
      EXPECT_EQ(decoded.elements(), bytes) << n;
    }
  }
}

TEST(Base64, OneUnitAnywhereInALongTextCountsAsInItsOwnGroup) {
  // Long texts are decoded in runs of plain digits; whatever unit breaks a run must give the
  // same result as its group decoded on its own, joined to the other groups, on every path.
  for (const Base64::Path path : Base64::SupportedPaths()) {
  Base64 codec;
  codec.UsePath(path);
  std::mt19937 random(11);
  // 48 bytes make exactly 64 characters with no pad, so the changed unit is the only irregular one
  // in the text.
  std::vector<std::uint8_t> bytes(48);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  const std::u16string valid = codec.EncodeBase64Byte(ByteArray(bytes)).units();
  // One refused group makes the whole text absent. Cutting at every fourth unit is right only
  // because no CR LF pair can arise: a single unit is changed among plain digits.
  auto groupByGroup = [&codec](const std::u16string& text) {
    std::vector<std::uint8_t> joined;
    for (std::size_t q = 0; q < text.size(); q += 4) {
      const ByteArray group = codec.decodeBase64Byte(Text(text.substr(q, 4)));
      if (!group.isPresent()) return ByteArray::absent();
      joined.insert(joined.end(), group.elements().begin(), group.elements().end());
    }
    return ByteArray(std::move(joined));
  };
  // The counter is wider than char16_t, which would wrap from FFFF to 0 and never end the loop.
  for (std::uint32_t unit = 0; unit <= 0xFFFF; ++unit) {
    // One position falls in each run of sixteen characters, and they cover the second, third and
    // fourth places of a group: 22 is 5 * 4 + 2, the third place of its group.
    for (const std::size_t position : {5u, 22u, 43u, 63u}) {
      std::u16string text = valid;
      text[position] = static_cast<char16_t>(unit);
      const ByteArray expected = groupByGroup(text);
      const ByteArray decoded = codec.decodeBase64Byte(Text(text));
      ASSERT_EQ(decoded.isPresent(), expected.isPresent()) << unit << " at " << position;
      if (expected.isPresent()) {
        ASSERT_EQ(decoded.elements(), expected.elements()) << unit << " at " << position;
      }
    }
  }
  }
}

// The names become part of the test names, where GoogleTest takes only letters, digits and
// underscores, so a new path needs its own case rather than the "?".
const char* pathName(Base64::Path path) {
  switch (path) {
    case Base64::Path::Portable: return "Portable";
    case Base64::Path::Ssse3: return "Ssse3";
    case Base64::Path::Avx512Vbmi: return "Avx512Vbmi";
  }
  return "?";
}

class Base64PathTest : public testing::TestWithParam<Base64::Path> {};

// Every block path gives the portable path's results: on random bytes of every length around the
// blocks of 12/16 and 48/64, and on their texts with one unit changed (a pad, a line break, a
// character outside the alphabet, one above 255 whose low byte is a digit) or a CR LF put in.
TEST_P(Base64PathTest, MatchesThePortablePath) {
  // The comparison relies on UsePath affecting its own object alone; were the choice shared, both
  // codecs would run the same path.
  Base64 reference;
  reference.UsePath(Base64::Path::Portable);
  Base64 codec;
  codec.UsePath(GetParam());
  std::mt19937 random(5);
  // The units 141, 17A and FF2B have the low bytes of "A", "z" and "+", which would slip through
  // if a path narrowed units before checking them. The plain "A" and "/" keep the text valid.
  const char16_t kBreakers[] = {u'=', u'\r', u'\n', u'-', u' ', u'\x80', u'\xFF',
                                u'\x141', u'\x17A', u'\xFF2B', u'A', u'/'};
  // A failed ASSERT returns from this lambda only, so the loops below go on to their next text.
  auto sameDecoding = [&](const std::u16string& text, std::size_t n) {
    const ByteArray expected = reference.decodeBase64Byte(Text(text));
    const ByteArray decoded = codec.decodeBase64Byte(Text(text));
    // This must follow the tested path directly, as the reference decode run in between could
    // change the register state. A machine or build that cannot be judged gives nullopt, which
    // differs from true and passes.
    ASSERT_NE(test::upperHalvesInUse(), std::optional(true)) << "the path left the vector upper halves in use";
    ASSERT_EQ(decoded.isPresent(), expected.isPresent()) << n;
    if (expected.isPresent()) {
      ASSERT_EQ(decoded.elements(), expected.elements()) << n;
    }
  };
  for (std::size_t n = 0; n <= 400; ++n) {
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    const Text encoded = codec.EncodeBase64Byte(ByteArray(bytes));
    ASSERT_NE(test::upperHalvesInUse(), std::optional(true)) << "the path left the vector upper halves in use";
    ASSERT_EQ(encoded, reference.EncodeBase64Byte(ByteArray(bytes))) << n;
    sameDecoding(encoded.units(), n);
    // The empty text has no character to cut or change, and the position below is taken modulo its
    // size.
    if (n == 0) continue;
    // The last group cut short (one to three characters, a pad in a short group), or one of its
    // characters changed to a pad or to a character outside the alphabet.
    const std::u16string& whole = encoded.units();
    // For one byte, "QQ==" is cut to "QQ=", "QQ" and "Q".
    for (std::size_t cut = 1; cut <= 3; ++cut) sameDecoding(whole.substr(0, whole.size() - cut), n);
    // Going back one to four characters reaches every place of the last group, pads included.
    for (std::size_t back = 1; back <= 4; ++back) {
      for (const char16_t changed : {u'=', u'!'}) {
        std::u16string text = whole;
        text[text.size() - back] = changed;
        sameDecoding(text, n);
      }
    }
    for (int change = 0; change < 8; ++change) {
      std::u16string text = encoded.units();
      const std::size_t position = random() % text.size();
      // Rounds 3 and 7 insert a line break, which shifts all later groups against the blocks; the
      // other six replace one unit.
      if (change % 4 == 3) {
        text.insert(position, u"\r\n");
      } else {
        text[position] = kBreakers[random() % std::size(kBreakers)];
      }
      sameDecoding(text, n);
    }
  }
}

// A path that SupportedPaths() does not list gets no test here, so a pass speaks only for the
// machine it ran on.
INSTANTIATE_TEST_SUITE_P(Paths, Base64PathTest, testing::ValuesIn(Base64::SupportedPaths()),
                         [](const auto& path) { return std::string(pathName(path.param)); });

TEST(Base64, LongArrayIsOneLine) {
  Base64 codec;
  const Text encoded = codec.EncodeBase64Byte(ByteArray(std::vector<std::uint8_t>(1000, 0x0D)));
  // 1000 bytes make 334 groups, the last one padded, so 1336 characters. The input bytes are
  // themselves carriage returns, which must come out as digits.
  EXPECT_EQ(encoded.length(), 1336u);
  EXPECT_EQ(encoded.units().find_first_of(u"\r\n"), std::u16string::npos);
}

struct TextCase {
  std::uint32_t codePage;
  std::u16string text;
  std::u16string encoded;
};

class Base64TextTest : public testing::TestWithParam<TextCase> {};

TEST_P(Base64TextTest, EncodesAnsiBytesAndBack) {
  // The code page has to stay set for both directions, since decoding turns the bytes back into
  // text through it.
  ScopedCodePage codePage(GetParam().codePage);
  Base64 codec;
  const Text encoded = codec.EncodeBase64String(Text(GetParam().text));
  EXPECT_EQ(encoded.units(), GetParam().encoded);
  EXPECT_EQ(codec.decodeBase64String(encoded).units(), GetParam().text);
}

// The same character U+4E2D appears under two code pages: D6 D0 in 936, E4 B8 AD in 65001 (UTF-8),
// and so with different digits.
INSTANTIATE_TEST_SUITE_P(
    CodePages, Base64TextTest,
    testing::Values(TextCase{1252, u"", u""}, TextCase{1252, u"ABC", u"QUJD"},
                    TextCase{1252, u"caf\u00e9", u"Y2Fm6Q=="},        // e-acute is E9
                    TextCase{1252, u"\u20ac", u"gA=="},               // euro sign is 80
                    TextCase{936, u"\u4e2d\u6587", u"1tDOxA=="},      // D6D0 CEC4
                    TextCase{65001, u"\u4e2d", u"5Lit"}));

TEST(Base64, TextMembers) {
  Base64 codec;
  EXPECT_EQ(codec.decodeBase64String(Text(u"QUJD")).units(), u"ABC");
  // A refused text decodes to the empty text rather than raising.
  EXPECT_TRUE(codec.decodeBase64String(Text(u"QUJ-")).empty());
  // Empty and refused texts give the same result here; only decodeBase64Byte's callers could look
  // further, and it reports both as absent too.
  EXPECT_TRUE(codec.decodeBase64String(Text(u"")).empty());
  // A character outside the code page goes out as "?".
  ScopedCodePage codePage(1252);
  // "?" is 3F hex, which splits into the digits 15 and 48, "P" and "w".
  EXPECT_EQ(codec.EncodeBase64String(Text(u"\u4e2d")).units(), u"Pw==");
}

TEST(Base64, ArgumentsAreLeftAsTheyCame) {
  Base64 codec;
  const ByteArray bytes{1, 2, 3};
  // The CR LF gives the decoder something to remove, so a removal done in the caller's own text
  // would show.
  const Text text(u"QU\r\nJD");
  codec.EncodeBase64Byte(bytes);
  codec.decodeBase64Byte(text);
  EXPECT_EQ(bytes, (ByteArray{1, 2, 3}));
  EXPECT_EQ(text.units(), u"QU\r\nJD");
}

}  // namespace
}  // namespace varnok
