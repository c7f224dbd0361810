// Conversions into a destination the caller provides: the count written, and 0 when the
// destination cannot hold the whole result.
#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "tests/TestSupport.h"

using namespace std::string_literals;

namespace varnok {
namespace {

using test::hexBytes;

// Runs each table row through the conversion in both directions, from units to bytes and from
// bytes to units. Each direction gets a destination of exactly the needed size and then one that
// is a single element shorter. The expected counts come from the lengths of the row's own two
// forms, so a row must hold at least one unit and one byte, because the short buffers are made
// with size() - 1.
struct BufferCase {
  std::uint32_t codePage;
  std::u16string units;
  const char* bytesHex;
};

class CodePageBufferTest : public testing::TestWithParam<BufferCase> {};

TEST_P(CodePageBufferTest, ToBytesFillsExactRoomAndRefusesLess) {
  const BufferCase& c = GetParam();
  const std::vector<std::uint8_t> expected = hexBytes(c.bytesHex);
  // The four spare bytes tell the returned count apart from the size of the destination: for
  // "c3a9e282ac00" the room is 10 bytes and the count must be 6.
  std::vector<std::uint8_t> room(expected.size() + 4, 0xAA);
  const auto count = static_cast<std::int32_t>(expected.size());
  ASSERT_EQ(CodePage::toBytes(c.codePage, c.units, room), count);
  EXPECT_EQ(std::vector<std::uint8_t>(room.begin(), room.begin() + expected.size()), expected);

  std::vector<std::uint8_t> exact(expected.size());
  EXPECT_EQ(CodePage::toBytes(c.codePage, c.units, exact), count);
  EXPECT_EQ(exact, expected);
  std::vector<std::uint8_t> tooSmall(expected.size() - 1);
  EXPECT_EQ(CodePage::toBytes(c.codePage, c.units, tooSmall), 0);
}

TEST_P(CodePageBufferTest, FromBytesFillsExactRoomAndRefusesLess) {
  const BufferCase& c = GetParam();
  const std::vector<std::uint8_t> bytes = hexBytes(c.bytesHex);
  std::u16string exact(c.units.size(), u'\0');
  EXPECT_EQ(CodePage::fromBytes(c.codePage, bytes, exact),
            static_cast<std::int32_t>(c.units.size()));
  EXPECT_EQ(exact, c.units);
  std::u16string tooSmall(c.units.size() - 1, u'\0');
  EXPECT_EQ(CodePage::fromBytes(c.codePage, bytes, tooSmall), 0);
}

// The s suffix keeps the U+0000 that ends the second row, so that row has 3 units and 6 bytes.
// U+1F600 is a surrogate pair: 2 units and 4 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, CodePageBufferTest,
    testing::Values(BufferCase{65001, u"A", "41"},
                    BufferCase{65001, u"\u00e9\u20ac\u0000"s, "c3a9e282ac00"},
                    BufferCase{65001, u"\U0001F600", "f09f9880"},
                    BufferCase{1252, u"\u00e9\u20acA", "e98041"},
                    BufferCase{936, u"\u4e2d\u6587", "d6d0cec4"}));

// An empty source gives 0 even with room for four elements, so 0 alone does not mean that the
// destination was too small.
TEST(CodePageBuffer, EmptySourceWritesNothing) {
  std::vector<std::uint8_t> bytes(4);
  std::u16string units(4, u'\0');
  EXPECT_EQ(CodePage::toBytes(CodePage::kUtf8, u"", bytes), 0);
  EXPECT_EQ(CodePage::fromBytes(CodePage::kUtf8, std::span<const std::uint8_t>(), units), 0);
}

}  // namespace
}  // namespace varnok
