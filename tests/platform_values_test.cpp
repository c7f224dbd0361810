#include <gtest/gtest.h>

#include <algorithm>

#include "platform/AutomationError.h"
#include "platform/ByteArray.h"
#include "platform/CodePage.h"
#include "platform/Text.h"
#include "platform/Variant.h"
#include "platform/WrittenUnits.h"
#include "tests/TestSupport.h"

using namespace std::string_literals;

namespace varnok {
namespace {

using test::hexBytes;
using test::ScopedCodePage;

TEST(Text, PackedStorageKeepsAnOddLastByte) {
  const std::vector<std::uint8_t> bytes = hexBytes("414243");
  const Text packed = Text::fromStorage(bytes);
  EXPECT_EQ(packed.byteLength(), 3u);
  EXPECT_EQ(packed.length(), 1u);
  EXPECT_EQ(packed.units(), u"\u4241");
  EXPECT_TRUE(packed.hasOddByte());
  EXPECT_EQ(packed.storageBytes(), bytes);
  // The odd byte takes part in equality.
  EXPECT_NE(packed, Text::fromStorage(hexBytes("414244")));
  EXPECT_NE(packed, Text(u"\u4241"));
}

TEST(Text, EmptyAndDefaultAreAlike) {
  EXPECT_EQ(Text(), Text(u""));
  EXPECT_TRUE(Text::fromStorage({}).empty());
  EXPECT_FALSE(Text::fromStorage(hexBytes("00")).empty());
}

TEST(Text, Utf8ForHosts) {
  EXPECT_EQ(Text::fromUtf8("caf\xc3\xa9 \xf0\x9f\x98\x80").units(), u"caf\u00e9 \U0001F600");
  EXPECT_EQ(Text(u"a\u0000b"s).toUtf8(), std::string("a\0b", 3));
  EXPECT_EQ(Text(std::u16string(1, u'\xdc00')).toUtf8(), "\xef\xbf\xbd");
  EXPECT_EQ(Text::fromUtf8("\xff").units(), u"\ufffd");
}

// Sizes around the string's own small buffer (7 units here) and its growth steps: a library
// that hands the producer its allocated capacity instead of the room asked for (GCC 12's does)
// must still give a string of the room.
TEST(WrittenUnits, TheStringIsWhatTheProducerWrote) {
  for (const std::size_t room : {0, 1, 7, 8, 9, 15, 16, 29, 30, 31, 1000, 70000}) {
    SCOPED_TRACE(room);
    std::size_t handed = 0;
    const std::u16string whole = unitsWrittenBy(room, [&](char16_t* units, std::size_t size) {
      handed = size;
      for (std::size_t i = 0; i < size; ++i) units[i] = static_cast<char16_t>(u'a' + i % 26);
      return size;
    });
    EXPECT_EQ(handed, room);
    ASSERT_EQ(whole.size(), room);
    for (std::size_t i = 0; i < room; ++i) ASSERT_EQ(whole[i], static_cast<char16_t>(u'a' + i % 26));

    const std::u16string half = unitsWrittenBy(room, [](char16_t* units, std::size_t size) {
      std::fill_n(units, size / 2, u'x');
      return size / 2;
    });
    EXPECT_EQ(half, std::u16string(room / 2, u'x'));
    // A count past the room is taken as the room.
    EXPECT_EQ(unitsWrittenBy(room, [](char16_t* units, std::size_t size) {
                std::fill_n(units, size, u'y');
                return size + 5;
              }),
              std::u16string(room, u'y'));
  }
}

TEST(WrittenUnits, AProducersExceptionReachesTheCaller) {
  EXPECT_THROW(unitsWrittenBy(100,
                              [](char16_t*, std::size_t) -> std::size_t {
                                throw AutomationError(5, "out of room", "test");
                              }),
               AutomationError);
}

TEST(ByteArray, AbsentArrayHasNoBounds) {
  const ByteArray absent;
  EXPECT_FALSE(absent.isPresent());
  try {
    (void)absent.upperBound();
    FAIL() << "no error raised";
  } catch (const AutomationError& error) {
    EXPECT_EQ(error.number(), static_cast<std::int32_t>(0x800A0009u));
    EXPECT_EQ(error.description(), "Subscript out of range");
  }
  EXPECT_EQ(ByteArray(std::vector<std::uint8_t>{}).upperBound(), -1);
  EXPECT_EQ((ByteArray{7, 8}).upperBound(), 1);
  EXPECT_NE(ByteArray(), ByteArray(std::vector<std::uint8_t>{}));
}

TEST(Variant, HoldsEachType) {
  EXPECT_EQ(Variant().type(), Variant::Type::Empty);
  EXPECT_EQ(Variant(NullValue{}).type(), Variant::Type::Null);
  EXPECT_EQ(Variant(std::int16_t{1}).type(), Variant::Type::Int16);
  EXPECT_EQ(Variant(std::int32_t{1}).type(), Variant::Type::Int32);
  EXPECT_EQ(Variant(true).type(), Variant::Type::Boolean);
  EXPECT_EQ(Variant(1.5).type(), Variant::Type::Double);
  EXPECT_EQ(Variant(Date{2.0}).type(), Variant::Type::Date);
  EXPECT_EQ(Variant(Text(u"x")).type(), Variant::Type::Text);
  EXPECT_EQ(Variant(ByteArray()).type(), Variant::Type::Bytes);
  EXPECT_EQ(Variant(ObjectRef()).type(), Variant::Type::Object);
}

TEST(PlatformError, NumbersAndTexts) {
  struct Case {
    std::uint32_t number;
    const char* text;
  };
  const Case cases[] = {
      {0x800A0009, "Subscript out of range"},
      {0x800A0006, "Overflow"},
      {0x800A000D, "Type mismatch"},
      {0x800A0035, "File not found"},
      {0x800A0034, "Bad file name or number"},
      {0x800A0046, "Permission denied"},
      {0x800A004B, "Path/File access error"},
      {0x800A004C, "Path not found"},
      {0x800A003D, "Disk full"},
      {0x800A005B, "Object variable or With block variable not set"},
      {0x800A01AD, "ActiveX component can't create object"},
      {0x800A01B6, "Object doesn't support this property or method"},
  };
  for (const Case& c : cases) {
    const AutomationError error = PlatformError::raise(static_cast<std::int32_t>(c.number));
    EXPECT_EQ(error.description(), c.text) << std::hex << c.number;
    EXPECT_TRUE(error.source().empty());
  }
}

struct CodePageCase {
  std::uint32_t codePage;
  std::u16string text;
  const char* ansiHex;
  std::u16string backAgain;  // the text the bytes convert back to
};

class CodePageTest : public testing::TestWithParam<CodePageCase> {};

TEST_P(CodePageTest, ConvertsBothWays) {
  const CodePageCase& c = GetParam();
  ScopedCodePage codePage(c.codePage);
  EXPECT_EQ(CodePage::toAnsiBytes(Text(c.text)), hexBytes(c.ansiHex));
  EXPECT_EQ(CodePage::fromAnsiBytes(hexBytes(c.ansiHex)).units(), c.backAgain);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CodePageTest,
    testing::Values(
        CodePageCase{1252, u"", "", u""},
        CodePageCase{1252, u"A\u0000B"s, "410042", u"A\u0000B"s},
        CodePageCase{1252, u"\u00e9\u20ac\u0178", "e9809f", u"\u00e9\u20ac\u0178"},
        // The five bytes 1252 leaves undefined map to the controls of the same value.
        CodePageCase{1252, u"\u0081\u008d\u008f\u0090\u009d", "818d8f909d",
                     u"\u0081\u008d\u008f\u0090\u009d"},
        CodePageCase{1252, u"\u4e2d\U0001F600", "3f3f3f", u"???"},
        CodePageCase{936, u"\u4e2d\u6587A", "d6d0cec441", u"\u4e2d\u6587A"},
        CodePageCase{936, u"\u20ac", "80", u"\u20ac"},
        CodePageCase{936, u"\u0e01", "3f", u"?"},
        CodePageCase{65001, u"\u00e9\U0001F600", "c3a9f09f9880", u"\u00e9\U0001F600"},
        CodePageCase{65001, std::u16string(1, u'\xd800'), "efbfbd", u"\ufffd"}));

TEST(CodePage, InvalidBytesDecodeToAReplacement) {
  ScopedCodePage codePage(936);
  // A lead byte with nothing after it, and a lead byte followed by an invalid trail byte.
  const std::u16string truncated = CodePage::fromAnsiBytes(hexBytes("41d6")).units();
  ASSERT_EQ(truncated.size(), 2u);
  EXPECT_EQ(truncated[0], u'A');
  EXPECT_NE(truncated[1], u'A');
  EXPECT_FALSE(CodePage::fromAnsiBytes(hexBytes("ff")).empty());
}

// Pages that are no ANSI code page: one nobody knows, and the Unicode encodings whose characters
// are not bytes (UTF-16 and UTF-32 of either order) or that no platform offers as one (UTF-7). A
// file name in UTF-16 would be cut at its first zero byte.
class RefusedCodePageTest : public testing::TestWithParam<std::uint32_t> {};

TEST_P(RefusedCodePageTest, ChangesNothing) {
  ScopedCodePage codePage(936);
  EXPECT_FALSE(CodePage::setActive(GetParam()));
  EXPECT_EQ(CodePage::active(), 936u);
}

INSTANTIATE_TEST_SUITE_P(Pages, RefusedCodePageTest,
                         testing::Values(12345u, 1200u, 1201u, 12000u, 12001u, 65000u));

}  // namespace
}  // namespace varnok
