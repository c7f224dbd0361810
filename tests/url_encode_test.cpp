#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "http/HttpRequest.h"
#include "platform/CodePage.h"
#include "tests/CaseFile.h"

using namespace std::string_literals;

namespace varnok {
namespace {

struct UrlEncodeCase {
  std::u16string text;
  std::u16string expected;
  std::string why;
};

// The cases of tests/data/cases/url_encode.txt, which the Windows suites run too.
std::vector<UrlEncodeCase> urlEncodeCases() {
  std::vector<UrlEncodeCase> cases;
  for (const auto& fields : test::readCaseFile(VARNOK_TEST_DATA_DIR "/cases/url_encode.txt")) {
    cases.push_back({test::unescapeField(fields.at(0)), test::unescapeField(fields.at(1)), fields.at(2)});
  }
  return cases;
}

class UrlEncodeTest : public testing::TestWithParam<UrlEncodeCase> {};

TEST_P(UrlEncodeTest, Encodes) {
  HttpRequest request;
  EXPECT_EQ(request.UrlEncode(Text(GetParam().text)).units(), GetParam().expected)
      << GetParam().why;
}

INSTANTIATE_TEST_SUITE_P(Cases, UrlEncodeTest, testing::ValuesIn(urlEncodeCases()));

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
