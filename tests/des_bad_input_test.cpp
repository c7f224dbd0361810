// decodeString over whole families of bad cipher texts, made with an independent framing: every
// short or ragged byte count, every length field around and far outside the message, and many
// wrong keys. Each gives an error (the sanitizer build shows that none touches memory outside
// the cipher bytes), and each accepted length field gives exactly its bytes.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "des/DES.h"
#include "platform/AutomationError.h"
#include "tests/OpenSslDes.h"
#include "tests/TestSupport.h"

namespace varnok {
namespace {

namespace ossl = test::openssl;

const ossl::Key kKey{'S', 'e', 'c', 'r', 'e', 't', 0, 0};
const Text kKeyText(u"Secret");

// The error number decodeString raised, or nullopt when it returned (its result in `decoded`).
std::optional<std::int32_t> decodeError(const std::string& cipherText, const Text& key,
                                        Text* decoded = nullptr) {
  try {
    DES des;
    const Text result = des.decodeString(Text::fromUtf8(cipherText), key);
    if (decoded != nullptr) *decoded = result;
    return std::nullopt;
  } catch (const AutomationError& error) {
    return error.number();
  }
}

ossl::Bytes patternBytes(std::size_t count) {
  ossl::Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return bytes;
}

// Cipher bytes too short for a message, or not whole blocks: an error, whatever the bytes.
TEST(DESBadInput, EveryShortOrRaggedByteCountIsRefused) {
  std::vector<std::size_t> counts;
  for (std::size_t count = 1; count < 16; ++count) counts.push_back(count);
  for (std::size_t count = 17; count < 80; ++count) {
    if (count % 8 != 0) counts.push_back(count);
  }
  for (std::size_t count : {1001u, 4095u, 65537u}) counts.push_back(count);
  for (const std::size_t count : counts) {
    const std::optional<std::int32_t> error =
        decodeError(ossl::base64Encode(patternBytes(count)), kKeyText);
    ASSERT_TRUE(error.has_value()) << count << " bytes decoded";
    const std::int32_t expected = count == 8 ? PlatformError::kSubscriptOutOfRange
                                             : DES::kSizeDescriptorError;
    EXPECT_EQ(*error, expected) << count << " bytes";
  }
}

// Length fields from far below zero to far beyond the message, for messages of several sizes:
// only a field that leaves 12 to 19 bytes of header and padding and is not negative is taken,
// and then exactly that many data bytes come back.
class DESLengthFieldTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(DESLengthFieldTest, OnlyFieldsThatFitTheMessageAreTaken) {
  const std::size_t messageLength = GetParam();
  const std::string data(messageLength - 12, 'd');
  const auto n = static_cast<std::int64_t>(messageLength);
  std::vector<std::int64_t> fields;
  for (std::int64_t field = -40; field <= n + 40; ++field) fields.push_back(field);
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  for (std::int64_t field : {kMin, kMin + 1, kMin + n - 19, kMin + n - 12, kMin + n, -65536L,
                             kMax - 19, kMax - 12, kMax - 1, kMax, n + 65536}) {
    fields.push_back(field);
  }
  for (const std::int64_t field : fields) {
    const auto length = static_cast<std::int32_t>(field);
    const std::string cipherText =
        ossl::encode(kKey, ossl::Message{7, 9, length, test::bytesOf(data)});
    Text decoded;
    const std::optional<std::int32_t> error = decodeError(cipherText, kKeyText, &decoded);
    const bool fits = field >= 0 && n - field >= 12 && n - field <= 19;
    if (fits) {
      EXPECT_FALSE(error.has_value()) << "field " << field << " of a " << n << "-byte message";
      EXPECT_EQ(decoded.toUtf8(), data.substr(0, static_cast<std::size_t>(field))) << field;
    } else {
      EXPECT_EQ(error, std::optional<std::int32_t>(DES::kSizeDescriptorError))
          << "field " << field << " of a " << n << "-byte message";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(MessageLengths, DESLengthFieldTest, ::testing::Values(16u, 24u, 64u, 1024u),
                         [](const auto& test) { return "Bytes" + std::to_string(test.param); });

// A message deciphered under any other key ends in the size-descriptor error.
TEST(DESBadInput, WrongKeysAreRefused) {
  const std::string data = "a message of a few blocks, long enough to show progress";
  const std::string cipherText = ossl::encode(
      kKey, ossl::Message{1, 2, static_cast<std::int32_t>(data.size()), test::bytesOf(data)});
  Text decoded;
  ASSERT_FALSE(decodeError(cipherText, kKeyText, &decoded).has_value());
  ASSERT_EQ(decoded.toUtf8(), data);
  std::vector<Text> keys = {Text(), Text(u"secret"), Text(u"Secret!"), Text(u"Secres"),
                            Text(u"Secret\u00e9"), Text(u"\u4e2d\u6587")};
  // Only the first eight bytes of a key count, and not the lowest bit of each: these letters
  // differ beyond it, so every key below is a different one.
  constexpr std::string_view kLetters = "ACEGIKMOQSUWY";
  for (std::size_t i = 0; i < 200; ++i) {
    std::string key;
    for (std::size_t rest = i + 1; key.size() < 8; rest /= kLetters.size()) {
      key += kLetters[rest % kLetters.size()];
    }
    keys.push_back(Text::fromUtf8(key));
  }
  for (const Text& key : keys) {
    EXPECT_EQ(decodeError(cipherText, key), std::optional<std::int32_t>(DES::kSizeDescriptorError))
        << key.toUtf8();
  }
}

}  // namespace
}  // namespace varnok
