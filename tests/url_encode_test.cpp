#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>

#include "http/HttpRequest.h"
#include "platform/CodePage.h"
#include "tests/CaseFile.h"
#include "tests/VectorState.h"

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

// The block paths against the unit-by-unit one: every length up to a few blocks and some long
// texts, with runs of letters and digits (copied whole), any ASCII, two- and three-byte units
// and surrogate halves mixed in varying shares, so that blocks of every kind meet at every
// position.
TEST(UrlEncode, EveryPathGivesThePortableText) {
  using Processor::InstructionSet;
  if (Processor::supportedInstructionSets().size() == 1) {
    GTEST_SKIP() << "this processor has neither SSSE3 nor AVX2: only the portable path runs";
  }
  std::mt19937 random(1612);
  std::u16string ascii(128, u'\0');
  for (std::size_t i = 0; i < ascii.size(); ++i) ascii[i] = static_cast<char16_t>(i);
  const std::u16string kinds[] = {u"aZ09", ascii, u"\u00e9\u07ff\u0080",
                                  u"\u4e2d\u0800\uffff\ue000", u"\xd83d\xde00\xdc00"};
  for (std::size_t length = 0; length < 400; length += length < 80 ? 1 : 1 + random() % 150) {
    for (int round = 0; round < 30; ++round) {
      std::array<unsigned, 5> weights{};
      for (auto& w : weights) w = random() % 3 == 0 ? 0 : random() % 8;
      weights[0] += 1;
      std::discrete_distribution<std::size_t> kind(weights.begin(), weights.end());
      std::u16string text(length, u'a');
      for (char16_t& unit : text) {
        const std::u16string& from = kinds[kind(random)];
        unit = from[random() % from.size()];
        if (random() % 4 == 0 && unit > 0x7f) unit = static_cast<char16_t>(unit ^ (random() & 0x3F));
      }
      const Text expected = HttpRequest::UrlEncodeOn(InstructionSet::Portable, Text(text));
      for (const InstructionSet set : Processor::supportedInstructionSets()) {
        const Text encoded = HttpRequest::UrlEncodeOn(set, Text(text));
        ASSERT_NE(test::upperHalvesInUse(), std::optional(true)) << "the path left the vector upper halves in use";
        ASSERT_EQ(encoded, expected)
            << "path " << static_cast<int>(set) << ", length " << length << ", round " << round;
      }
    }
  }
}

}  // namespace
}  // namespace varnok
