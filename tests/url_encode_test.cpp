#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "http/HttpRequest.h"
#include "platform/CodePage.h"

using namespace std::string_literals;

namespace varnok {
namespace {

struct UrlEncodeCase {
  std::u16string text;
  std::u16string expected;
  const char* why;
};

class UrlEncodeTest : public testing::TestWithParam<UrlEncodeCase> {};

TEST_P(UrlEncodeTest, Encodes) {
  HttpRequest request;
  EXPECT_EQ(request.UrlEncode(Text(GetParam().text)).units(), GetParam().expected)
      << GetParam().why;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlEncodeTest,
    testing::Values(
        UrlEncodeCase{u"", u"", "empty text"},
        UrlEncodeCase{u"AZaz09Hello2024", u"AZaz09Hello2024", "letters and digits stay"},
        UrlEncodeCase{u" ", u"%20", "space is never a plus sign"},
        UrlEncodeCase{u"\n", u"%0A", "leading zero, uppercase"},
        UrlEncodeCase{u"\u0000"s, u"%00", "U+0000 is encoded like any unit"},
        UrlEncodeCase{u"-._~", u"%2D%2E%5F%7E", "unreserved punctuation is escaped too"},
        UrlEncodeCase{u"+%/?#", u"%2B%25%2F%3F%23", "reserved characters"},
        UrlEncodeCase{u"name=a b&x=1", u"name%3Da%20b%26x%3D1", "form separators are escaped"},
        UrlEncodeCase{u"\u00e9", u"%C3%A9", "two-byte form"},
        UrlEncodeCase{u"\u4e2d", u"%E4%B8%AD", "three-byte form"},
        UrlEncodeCase{u"\u4e2d\u6587", u"%E4%B8%AD%E6%96%87", "two CJK characters"},
        UrlEncodeCase{u"\u9fa5", u"%E9%BE%A5", "unit above 0x7FFF is not negative"},
        UrlEncodeCase{u"\u007f", u"%7F", "last one-byte unit"},
        UrlEncodeCase{u"\u0080", u"%C2%80", "first two-byte unit"},
        UrlEncodeCase{u"\u07ff", u"%DF%BF", "last two-byte unit"},
        UrlEncodeCase{u"\u0800", u"%E0%A0%80", "first three-byte unit"},
        UrlEncodeCase{u"\ue000", u"%EE%80%80", "first unit above the surrogates"},
        UrlEncodeCase{u"\uffff", u"%EF%BF%BF", "last unit"},
        UrlEncodeCase{u"\U0001F600", u"%ED%A0%BD%ED%B8%80", "a pair is two three-byte forms"},
        UrlEncodeCase{std::u16string(1, u'\xdc00'), u"%ED%B0%80", "lone low half"},
        UrlEncodeCase{std::u16string(1, u'\xd800') + u"A", u"%ED%A0%80A", "lone high half"},
        UrlEncodeCase{u"a\u00e9-1", u"a%C3%A9%2D1", "mixed text"}));

// The UTF-8 bytes that a percent-encoded text stands for.
std::string percentDecoded(const std::u16string& encoded) {
  std::string bytes;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != u'%') {
      bytes.push_back(static_cast<char>(encoded[i]));
      continue;
    }
    const std::string hex{static_cast<char>(encoded[i + 1]), static_cast<char>(encoded[i + 2])};
    bytes.push_back(static_cast<char>(std::stoi(hex, nullptr, 16)));
    i += 2;
  }
  return bytes;
}

// Every unit outside the surrogate range against the platform's own UTF-8 converter, and the
// output alphabet: letters and digits alone stand for themselves, everything else is %XX in
// uppercase.
TEST(UrlEncode, EveryUnitMatchesTheConverter) {
  HttpRequest request;
  for (char32_t value = 0; value <= 0xFFFF; ++value) {
    if (value >= 0xD800 && value <= 0xDFFF) continue;
    const std::u16string unit(1, static_cast<char16_t>(value));
    const std::u16string encoded = request.UrlEncode(Text(unit)).units();
    const std::vector<std::uint8_t> expected = CodePage::toBytes(CodePage::kUtf8, unit);
    ASSERT_EQ(percentDecoded(encoded), std::string(expected.begin(), expected.end()))
        << std::hex << static_cast<unsigned>(value);
    const bool kept = value < 128 && std::isalnum(static_cast<int>(value));
    ASSERT_EQ(encoded.size(), kept ? 1u : 3u * expected.size()) << std::hex
                                                                << static_cast<unsigned>(value);
    for (char16_t c : encoded) {
      ASSERT_TRUE((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') ||
                  (kept && c >= u'a' && c <= u'z') || c == u'%')
          << std::hex << static_cast<unsigned>(value);
    }
  }
}

}  // namespace
}  // namespace varnok
