// DES cipher texts exchanged between the varnok command and an independent implementation of
// the message framing (OpenSSL's DES-CBC and Base64), in both directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Text.h"
#include "tests/OpenSslDes.h"
#include "tests/Subprocess.h"

namespace varnok {
namespace {

namespace ossl = test::openssl;

struct ExchangeCase {
  const char* name;
  std::uint32_t codePage;
  std::string key;   // UTF-8, as typed on the command line
  std::string text;  // UTF-8
};

// A round trip through the command alone would miss a framing mistake made the same way in both
// directions, so here one side of the exchange is always the helper code.
class DESHostExchangeTest : public testing::TestWithParam<ExchangeCase> {
 protected:
  std::vector<std::uint8_t> ansiBytes(const std::string& utf8) const {
    return CodePage::toBytes(GetParam().codePage, Text::fromUtf8(utf8).units());
  }

  // The key bytes: the first ANSI bytes of the key text, one for each of its first eight
  // characters, followed by zero bytes.
  ossl::Key keyBytes() const {
    const Text keyText = Text::fromUtf8(GetParam().key);
    const std::vector<std::uint8_t> bytes = ansiBytes(GetParam().key);
    ossl::Key key{};
    // The character count matters for double-byte pages: the key of the Chinese case has 2
    // characters but 4 bytes in code page 936, so 2 bytes are copied and the other six stay zero.
    std::copy_n(bytes.begin(), std::min({keyText.length(), bytes.size(), std::size_t{8}}),
                key.begin());
    return key;
  }

  test::ProcessResult runHost(std::vector<std::string> args) const {
    // The option goes in front of the class and method names; args is a by-value copy, so the
    // caller's list is unchanged.
    args.insert(args.begin(), {"--codepage", std::to_string(GetParam().codePage)});
    return test::runProcess(VARNOK_HOST_PATH, args);
  }
};

TEST_P(DESHostExchangeTest, HostDecodesAnIndependentCipherText) {
  const std::vector<std::uint8_t> data = ansiBytes(GetParam().text);
  // The first two values are arbitrary non-negative numbers, the second being the largest 32-bit
  // one; the decoded text must not depend on them.
  const std::string cipherText = ossl::encode(
      keyBytes(), {271828, 2147483647, static_cast<std::int32_t>(data.size()), data});
  const test::ProcessResult result = runHost({"DES", "decodeString", cipherText, GetParam().key});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, GetParam().text + "\n");
}

TEST_P(DESHostExchangeTest, IndependentCodeDecodesTheHostsCipherText) {
  const test::ProcessResult result = runHost({"DES", "EncodeString", GetParam().text, GetParam().key});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  ASSERT_FALSE(result.out.empty());
  // Drops the newline the command prints after its result. The check for empty output above keeps
  // size() - 1 from wrapping around.
  const std::string cipherText = result.out.substr(0, result.out.size() - 1);

  const ossl::Bytes plain = ossl::decipher(keyBytes(), cipherText);
  const std::vector<std::uint8_t> data = ansiBytes(GetParam().text);
  // Must stop the test on failure, because the lines below read the 12 header bytes and
  // data.size() bytes after them without further checks.
  ASSERT_GE(plain.size(), 12 + data.size());
  EXPECT_GE(ossl::getInt32(plain, 0), 0);
  EXPECT_GE(ossl::getInt32(plain, 4), 0);
  EXPECT_EQ(ossl::getInt32(plain, 8), static_cast<std::int32_t>(data.size()));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), plain.begin() + 12));
  // For "hello", 12 + 5 = 17 bytes are padded to 24, which is below 17 + 8 = 25.
  EXPECT_LT(plain.size(), 12 + data.size() + 8) << "at most seven padding bytes";
  EXPECT_TRUE(std::all_of(plain.begin() + 12 + static_cast<std::ptrdiff_t>(data.size()), plain.end(),
                          [](std::uint8_t b) { return b == 0; }));
}

// String literals are split after \x9f because the following "e" would otherwise be read as
// another hex digit. The Western key has eleven characters, so its last three do not count.
INSTANTIATE_TEST_SUITE_P(
    Cases, DESHostExchangeTest,
    testing::Values(
        ExchangeCase{"Ascii", 1252, "key", "hello"},
        ExchangeCase{"Western", 1252, "cl\xc3\xa9 secr\xc3\xa8te", "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac 100"},
        ExchangeCase{"EmptyText", 1252, "key", ""},
        ExchangeCase{"Chinese", 936, "\xe5\xaf\x86\xe9\x92\xa5", "\xe4\xb8\xad\xe6\x96\x87 text"}),
    [](const auto& exchangeCase) { return std::string(exchangeCase.param.name); });

TEST(DESHostTest, JsonShowsTheProgressEventsOfADecode) {
  const std::vector<std::uint8_t> data = {'h', 'i'};
  // The 12 header bytes and 2 data bytes are padded to 16, two blocks, which gives the events 0
  // and 50 and then the closing 100.
  const std::string cipherText =
      ossl::encode({'k', 'e', 'y', 0, 0, 0, 0, 0}, {1, 2, 2, data});  // a 16-byte message
  const test::ProcessResult result =
      test::runProcess(VARNOK_HOST_PATH, {"--json", "DES", "decodeString", cipherText, "key"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_NE(result.out.find("\"result\": \"hi\""), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\"events\": [{\"Progress\": 0}, {\"Progress\": 50}, {\"Progress\": 100}]"),
            std::string::npos)
      << result.out;
}

}  // namespace
}  // namespace varnok
