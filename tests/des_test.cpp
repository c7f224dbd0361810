/*
 * Checks the text encoding and decoding of DES against three yardsticks: fixed expectations,
 * messages framed and deciphered through the OpenSSL helpers, and a second DES object held to the
 * one-block-at-a-time engine. The fixtures attach a ProgressLog to the object under test, so a
 * test can compare the percents raised as well as the text or the error number. A fixture also
 * sets code page 1252 while it lives, because texts and keys become bytes through the process-wide
 * active page; a test that needs another page sets it on top. The log numbers events by its own
 * size, so it has to be cleared between two calls whose events are judged apart.
 */
#include "des/DES.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "des/DESEngine.h"
#include "platform/AutomationError.h"
#include "platform/CodePage.h"
#include "tests/CaseName.h"
#include "tests/OpenSslDes.h"
#include "tests/TestSupport.h"

namespace varnok {
namespace {

namespace ossl = test::openssl;
using test::ScopedCodePage;
using Events = std::vector<std::int32_t>;

constexpr std::int32_t kSubscriptOutOfRange = PlatformError::kSubscriptOutOfRange;

// The 8-byte key a key text of at most eight single-byte characters acts as.
ossl::Key keyBytesOf(const Text& keyText) {
  // The array starts as zeros, so a short key is filled up with zero bytes: "Secret" becomes its
  // six letters and two zeros. Bytes beyond the eighth are dropped.
  ossl::Key key{};
  const std::vector<std::uint8_t> bytes = CodePage::toAnsiBytes(keyText);
  std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), 8), key.begin());
  return key;
}

// A text of `length` characters, each one ANSI byte in code page 1252, not all of them ASCII.
Text sampleText(std::size_t length) {
  // The cycle is 19 characters long and its first 12 are plain ASCII, so bytes above 0x7F appear
  // only in texts of 13 characters or more. In code page 1252 the three non-ASCII characters are
  // the single bytes E9, 80 and FF.
  static constexpr std::u16string_view kCharacters = u"Lorem ipsum \u00e9\u20ac\u00ff~09Z";
  std::u16string units;
  for (std::size_t i = 0; i < length; ++i) units.push_back(kCharacters[i % kCharacters.size()]);
  return Text(std::move(units));
}

// The message length for `dataLength` data bytes: the smallest multiple of 8 that holds the
// 12-byte header and the data.
std::size_t messageLengthFor(std::size_t dataLength) {
  // The header alone exceeds 8, so the loop runs at least once and the smallest result is 16. Four
  // data bytes still give 16 (12 + 4), while five give 24.
  std::size_t n = 8;
  while (n < dataLength + 12) n += 8;
  return n;
}

// Records every Progress event; `onEvent` may change the value (it gets the event's index).
class ProgressLog : public DESEvents {
 public:
  void Progress(std::int32_t& Percent) override {
    // The value is stored before the handler runs, so the log shows what was raised and not what
    // the handler made of it.
    seen.push_back(Percent);
    // The index is the event's position since `seen` was last cleared, not since the object was
    // made.
    if (onEvent) onEvent(Percent, seen.size() - 1);
  }
  Events seen;
  std::function<void(std::int32_t&, std::size_t)> onEvent;
};

// The order of the members matters. The code page is set before `des` is built, and since members
// are destroyed in reverse order, `des` goes before the log it reports to, and the page is
// restored last.
class DESFramingTest : public testing::Test {
 protected:
  DESFramingTest() { des.setEvents(&log); }

  // Encodes `text`, then decodes the result, expecting the events `expected` from each.
  void expectEventsBothWays(const Text& text, const Events& expected) {
    // Each direction is judged on a log of its own. Both get the same list because the percents
    // depend on the message length, which is the same for encoding and decoding.
    log.seen.clear();
    const Text cipherText = des.EncodeString(text, Text(u"Secret"));
    EXPECT_EQ(log.seen, expected) << "EncodeString";
    log.seen.clear();
    des.decodeString(cipherText, Text(u"Secret"));
    EXPECT_EQ(log.seen, expected) << "decodeString";
  }

  ScopedCodePage ansi{1252};
  ProgressLog log;
  DES des;
};

// --- Calls back into the object from its own event --------------------------------------------

// What a Progress handler does with the object that raised the event, once, at the first event.
struct ReentryCase {
  const char* name;
  bool outerEncodes;  // the call that raises the event: EncodeString, else decodeString
  bool innerEncodes;  // the call the handler makes on the same object
  // When false, the handler throws the refusal on, through Progress into the outer call, which
  // then has to end with it.
  bool handlerCatches;
};

class DESReentryTest : public DESFramingTest, public testing::WithParamInterface<ReentryCase> {};

// The object is in the middle of a call: a call from its handler must not run inside it (it would
// change the key schedule under the running call). It is refused with an error, and the call that
// raised the event either ends with that error or, when the handler catches it, returns the right
// result.
TEST_P(DESReentryTest, RefusesACallFromItsOwnHandler) {
  const ReentryCase& c = GetParam();
  const Text plain = sampleText(200);
  // A temporary object makes the cipher text, so `des` raises no event and holds no key before the
  // call under test.
  const Text cipher = DES().EncodeString(plain, Text(u"Outer"));
  std::optional<std::int32_t> innerError;
  log.onEvent = [&](std::int32_t&, std::size_t index) {
    // One nested call is enough; the later events of the outer call must pass undisturbed for it
    // to finish with the right result.
    if (index != 0) return;
    try {
      if (c.innerEncodes) des.EncodeString(Text(u"inner text"), Text(u"Inner"));
      else des.decodeString(cipher, Text(u"Inner"));
    } catch (const AutomationError& error) {
      innerError = error.number();
      if (!c.handlerCatches) throw;
    }
  };
  std::optional<Text> result;
  try {
    result = c.outerEncodes ? des.EncodeString(plain, Text(u"Outer")) : des.decodeString(cipher, Text(u"Outer"));
  } catch (const AutomationError& error) {
    // An error may get here only if the handler let it through; a handler that caught the refusal
    // must not see the outer call fail.
    EXPECT_FALSE(c.handlerCatches) << error.description();
    EXPECT_EQ(error.number(), PlatformError::kCallRejected) << error.description();
  }
  // An empty optional compares unequal, so this also fails when the handler never ran or its
  // nested call was accepted.
  EXPECT_EQ(innerError, PlatformError::kCallRejected);
  if (c.handlerCatches) {
    ASSERT_TRUE(result.has_value());
    // Cipher texts hold fresh random values and cannot be compared directly, so an encoded result
    // is decoded by an unrelated object first.
    EXPECT_EQ(c.outerEncodes ? DES().decodeString(*result, Text(u"Outer")) : *result, plain);
  }
  // The object is free again once the call has ended.
  log.onEvent = nullptr;
  // EncodeString is evaluated as an argument and has returned before decodeString starts, so the
  // two calls follow each other and are not nested.
  EXPECT_EQ(des.decodeString(des.EncodeString(plain, Text(u"Again")), Text(u"Again")), plain);
}

// The names put the handler's call first, while the flags start with the outer call:
// "EncodeFromDecodeCaught" is a decode whose handler encodes. The two uncaught cases repeat the
// outer operation, the two caught ones mix both.
INSTANTIATE_TEST_SUITE_P(
    Calls, DESReentryTest,
    testing::Values(ReentryCase{"EncodeFromEncode", true, true, false},
                    ReentryCase{"DecodeFromDecode", false, false, false},
                    ReentryCase{"EncodeFromDecodeCaught", false, true, true},
                    ReentryCase{"DecodeFromEncodeCaught", true, false, true}),
    test::caseName<ReentryCase>);

// --- Message layout and round trips -----------------------------------------------------------

class DESMessageTest : public DESFramingTest, public testing::WithParamInterface<std::size_t> {};

TEST_P(DESMessageTest, LaysOutAndRoundTrips) {
  const Text key(u"Secret");
  const Text text = sampleText(GetParam());
  const std::vector<std::uint8_t> data = CodePage::toAnsiBytes(text);
  // Guards the helper: the sizes below hold only if every sample character became exactly one
  // byte.
  ASSERT_EQ(data.size(), GetParam());
  const std::size_t n = messageLengthFor(data.size());

  const Text cipherText = des.EncodeString(text, key);
  // Base64 without line breaks turns each three bytes, or part of three, into four characters: 16
  // bytes give 24 and 24 bytes give 32.
  EXPECT_EQ(cipherText.length(), 4 * ((n + 2) / 3));

  // Deciphering with OpenSSL exposes a layout mistake that EncodeString and decodeString share,
  // which a round trip alone would hide.
  const ossl::Bytes plain = ossl::decipher(keyBytesOf(key), cipherText.toUtf8());
  ASSERT_EQ(plain.size(), n);
  // The layout is three 32-bit integers at offsets 0, 4 and 8 (two random values that are never
  // negative, then the data length in bytes), then the data from offset 12 and zero bytes up to
  // the block end. Five data bytes leave 24 - 12 - 5 = 7 zeros.
  EXPECT_GE(ossl::getInt32(plain, 0), 0) << "random value 1";
  EXPECT_GE(ossl::getInt32(plain, 4), 0) << "random value 2";
  EXPECT_EQ(ossl::getInt32(plain, 8), static_cast<std::int32_t>(data.size()));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), plain.begin() + 12)) << "data";
  EXPECT_TRUE(std::all_of(plain.begin() + 12 + static_cast<std::ptrdiff_t>(data.size()),
                          plain.end(), [](std::uint8_t b) { return b == 0; }))
      << "padding";

  EXPECT_EQ(des.decodeString(cipherText, key), text);
}

// The lengths 0 to 40 meet every possible amount of padding, 0 to 7 bytes, several times. 5000
// makes a message of 5016 bytes, or 627 blocks.
INSTANTIATE_TEST_SUITE_P(TextLengths, DESMessageTest,
                         testing::Values(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                         17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30,
                                         31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 5000));

TEST_F(DESFramingTest, EmptyTextMakesTwoBlocks) {
  const Text cipherText = des.EncodeString(Text(), Text(u"k"));
  EXPECT_EQ(cipherText.length(), 24u);
  // 16 bytes are five groups of three and one byte over, hence the two padding signs at the end.
  EXPECT_EQ(cipherText.units().substr(22), u"==");
  EXPECT_EQ(des.decodeString(cipherText, Text(u"k")), Text());
}

struct IndependentCase {
  const char* name;
  std::u16string key;
  // The header values and data bytes as they stand in the message; `text` is what they must decode
  // to under code page 1252.
  ossl::Message message;
  std::u16string text;
};

class DESIndependentCipherTest : public DESFramingTest,
                                 public testing::WithParamInterface<IndependentCase> {};

TEST_P(DESIndependentCipherTest, Decodes) {
  // The cipher text does not come from EncodeString, so decoding is tested on its own here.
  const std::string cipherText = ossl::encode(keyBytesOf(Text(GetParam().key)), GetParam().message);
  EXPECT_EQ(des.decodeString(Text::fromUtf8(cipherText), Text(GetParam().key)),
            Text(GetParam().text));
}

ossl::Message messageOf(std::int32_t random1, std::int32_t random2, std::string_view data) {
  return {random1, random2, static_cast<std::int32_t>(data.size()), test::bytesOf(data)};
}

// "FullLastBlock" has 12 + 4 = 16 bytes and thus no padding. In "Western" the literal is split
// before the "e" because a hex escape takes every hex digit that follows it; byte 80 is the euro
// sign in code page 1252. "EmptyKey" enciphers under eight zero bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, DESIndependentCipherTest,
    testing::Values(
        IndependentCase{"Empty", u"Secret", messageOf(0, 0, ""), u""},
        IndependentCase{"LargestRandomValues", u"Secret", messageOf(2147483647, 2147483647, "x"),
                        u"x"},
        IndependentCase{"FullLastBlock", u"abcdefgh", messageOf(17, 4711, "four"), u"four"},
        IndependentCase{"Western", u"\u00e9t\u00e9", messageOf(99, 1, "Gr\xfc\xdf" "e \x80"),
                        u"Gr\u00fc\u00dfe \u20ac"},
        IndependentCase{"EmptyKey", u"", messageOf(5, 6, "no key at all"), u"no key at all"}),
    [](const auto& independentCase) { return std::string(independentCase.param.name); });

TEST_F(DESFramingTest, CarriageReturnLineFeedsInTheCipherTextAreIgnored) {
  const Text text = sampleText(300);
  std::u16string cipher = des.EncodeString(text, Text(u"Secret")).units();
  // The step is 76 characters plus the two just inserted, so every full line has 76. The 300 data
  // bytes make 416 characters, which get breaks at 76, 154, 232, 310 and 388.
  for (std::size_t at = 76; at < cipher.size(); at += 78) cipher.insert(at, u"\r\n");
  EXPECT_EQ(des.decodeString(Text(cipher), Text(u"Secret")), text);
}

TEST_F(DESFramingTest, EveryMessageHasFreshRandomValues) {
  const Text text(u"same text, same key");
  const Text first = des.EncodeString(text, Text(u"Secret"));
  const Text second = des.EncodeString(text, Text(u"Secret"));
  const ossl::Bytes firstCipher = *ossl::base64Decode(first.toUtf8());
  const ossl::Bytes secondCipher = *ossl::base64Decode(second.toUtf8());
  // The first block holds the two random values and nothing else, so under one key it differs
  // exactly when they do.
  EXPECT_FALSE(std::equal(firstCipher.begin(), firstCipher.begin() + 8, secondCipher.begin()))
      << "the first blocks must differ";
  EXPECT_EQ(des.decodeString(first, Text(u"Secret")), text);
  EXPECT_EQ(des.decodeString(second, Text(u"Secret")), text);
}

// --- Keys ------------------------------------------------------------------------------------

struct KeyPair {
  const char* name;
  std::u16string encodeKey;
  std::u16string decodeKey;
  bool sameKey;
  // The page that is active while both keys are converted.
  std::uint32_t codePage = 1252;
};

class DESKeyPairTest : public DESFramingTest, public testing::WithParamInterface<KeyPair> {};

TEST_P(DESKeyPairTest, DecodesOnlyUnderTheSameKey) {
  // This must come before EncodeString, as the key's bytes depend on the active page. It is
  // restored before the fixture's own page is.
  ScopedCodePage keyCodePage(GetParam().codePage);
  const Text text(u"attack at dawn");
  const Text cipherText = des.EncodeString(text, Text(GetParam().encodeKey));
  // A second object has no key left over from the encoding, so a match comes from the decode key
  // alone.
  DES other;
  if (GetParam().sameKey) {
    EXPECT_EQ(other.decodeString(cipherText, Text(GetParam().decodeKey)), text);
  } else {
    EXPECT_THROW(other.decodeString(cipherText, Text(GetParam().decodeKey)), AutomationError);
  }
}

// "LowBitsIgnored" changes just the lowest bit of each byte, such as 61 to 60 and 62 to 63, which
// DES leaves out of the key. In "DoubleByteTailIgnored" the keys differ from the third character
// on, the fifth byte in code page 936, and still must act as one key. keyBytesOf would give two
// different keys there, so it does not model double-byte keys.
INSTANTIATE_TEST_SUITE_P(
    Cases, DESKeyPairTest,
    testing::Values(
        KeyPair{"EmptyKeys", u"", u"", true},
        KeyPair{"ThreeCharacters", u"abc", u"abc", true},
        KeyPair{"OnlyEightCharactersCount", u"abcdefgh", u"abcdefghIJKLMN", true},
        KeyPair{"LowBitsIgnored", u"abcdefgh", u"`cbedgfi", true},
        KeyPair{"LetterCaseCounts", u"Secret", u"secret", false},
        KeyPair{"ShortKeyIsNotPaddedWithSpaces", u"abc", u"abc     ", false},
        KeyPair{"DoubleByteTailIgnored", u"\u4e2d\u6587\u5bc6\u7801", u"\u4e2d\u6587\u6539\u53d8",
                true, 936}),
    [](const auto& keyPair) { return std::string(keyPair.param.name); });

// --- Code pages ------------------------------------------------------------------------------

TEST_F(DESFramingTest, DoubleByteTextRoundTrips) {
  ScopedCodePage chinese(936);
  const Text text(u"\u4e2d\u6587 text");
  const Text cipherText = des.EncodeString(text, Text(u"Secret"));
  const ossl::Bytes plain = ossl::decipher(keyBytesOf(Text(u"Secret")), cipherText.toUtf8());
  // The length field counts bytes and not characters: 2 * 2 + 5 = 9 for a text of seven
  // characters.
  EXPECT_EQ(ossl::getInt32(plain, 8), 9) << "two bytes for each Chinese character";
  EXPECT_EQ(des.decodeString(cipherText, Text(u"Secret")), text);
}

TEST_F(DESFramingTest, CharactersOutsideTheCodePageComeBackAsQuestionMarks) {
  const Text cipherText = des.EncodeString(Text(u"\u65e5\u672c ok"), Text(u"Secret"));
  // The loss happens on encoding: each of the two characters is stored as one question mark, and
  // decoding cannot tell them from real ones.
  EXPECT_EQ(des.decodeString(cipherText, Text(u"Secret")), Text(u"?? ok"));
}

// --- Progress --------------------------------------------------------------------------------

struct ProgressCase {
  std::size_t textLength;
  Events expected;
};

class DESProgressTest : public DESFramingTest, public testing::WithParamInterface<ProgressCase> {};

TEST_P(DESProgressTest, RaisesThePercentOfEachThreshold) {
  expectEventsBothWays(sampleText(GetParam().textLength), GetParam().expected);
}

// An event carries the offset of a block as a share of the message, with the fraction cut off, and
// a closing 100 follows the last block. For 24 bytes the offsets 0, 8 and 16 give 0, 33 and 66.
// Each text length is the message length less the 12-byte header.
INSTANTIATE_TEST_SUITE_P(
    MessageLengths, DESProgressTest,
    testing::Values(ProgressCase{0, {0, 50, 100}},                 // 16 bytes
                    ProgressCase{12, {0, 33, 66, 100}},            // 24
                    ProgressCase{20, {0, 25, 50, 75, 100}},        // 32
                    ProgressCase{28, {0, 20, 40, 60, 80, 100}},    // 40
                    ProgressCase{36, {0, 16, 33, 50, 66, 83, 100}},  // 48
                    ProgressCase{68, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}}));  // 80

TEST_F(DESFramingTest, ProgressIsComputedInDoublePrecision) {
  // A 400-byte message: 232 / 400 * 100 falls just below 58, so the block at 232 reports 57.
  const Text cipherText = des.EncodeString(sampleText(388), Text(u"Secret"));
  // The first pass judges the events of EncodeString, then clears the log and decodes; the second
  // pass judges the events of that decode.
  for (int run = 0; run < 2; ++run) {
    const Events& seen = log.seen;
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.front(), 0);
    EXPECT_EQ(seen.back(), 100);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end(), std::less_equal<>())) << "strictly rising";
    // Blocks are two percent apart here, so these are the offsets 216, 224, 232, 240 and 248. The
    // run has to appear without gaps.
    const Events around57 = {54, 56, 57, 60, 62};
    EXPECT_NE(std::search(seen.begin(), seen.end(), around57.begin(), around57.end()), seen.end());
    log.seen.clear();
    des.decodeString(cipherText, Text(u"Secret"));
  }
}

TEST_F(DESFramingTest, LongMessagesRaiseAtMostOneEventPerPercent) {
  des.EncodeString(sampleText(100000), Text(u"Secret"));
  // The message has 100016 bytes, or 12502 blocks, about 125 to a percent, so most blocks must
  // raise nothing. The whole percents from 0 to 100 are 101 values.
  EXPECT_LE(log.seen.size(), 101u);
  EXPECT_EQ(log.seen.back(), 100);
  EXPECT_TRUE(std::is_sorted(log.seen.begin(), log.seen.end(), std::less_equal<>()));
}

struct HandlerCase {
  const char* name;
  // The index of the event whose value the handler replaces, counted from 0 in each direction.
  std::size_t changedEvent;
  std::int32_t newValue;
  Events expected;
};

class DESProgressHandlerTest : public DESFramingTest,
                               public testing::WithParamInterface<HandlerCase> {};

TEST_P(DESProgressHandlerTest, SeesOnlyTheLastInLoopChange) {
  log.onEvent = [changed = GetParam().changedEvent, value = GetParam().newValue](
                    std::int32_t& percent, std::size_t index) {
    if (index == changed) percent = value;
  };
  expectEventsBothWays(sampleText(12), GetParam().expected);  // a 24-byte message
}

// A 24-byte message raises events 0 to 2 from its blocks and event 3 as the closing 100. Writing
// 100 into event 2 makes the closing event drop out, while 99 does not. A 100 written into event 0
// is replaced by the next block's percent and has no effect. The lists hold the raised values, so
// 66 stays 66.
INSTANTIATE_TEST_SUITE_P(
    Cases, DESProgressHandlerTest,
    testing::Values(
        HandlerCase{"HundredInLastBlockSuppressesClosing", 2, 100, {0, 33, 66}},
        HandlerCase{"OtherValueInLastBlockKeepsClosing", 2, 99, {0, 33, 66, 100}},
        HandlerCase{"EarlierChangeIsOverwritten", 0, 100, {0, 33, 66, 100}}),
    [](const auto& handlerCase) { return std::string(handlerCase.param.name); });

// --- Refused cipher texts --------------------------------------------------------------------

struct RefusedCase {
  const char* name;
  // A function, so that the cipher text is made while the test runs, under the fixture's code
  // page, and not when the cases are registered.
  std::function<std::string()> cipherText;
  std::int32_t number;
  // The percents raised before the error; an empty list means that it came before the first block
  // was reported.
  Events events;
};

class DESRefusedTest : public DESFramingTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(DESRefusedTest, RaisesAfterTheRightEvents) {
  const Text key(u"Secret");
  try {
    des.decodeString(Text::fromUtf8(GetParam().cipherText()), key);
    ADD_FAILURE() << "no error raised";
  } catch (const AutomationError& error) {
    EXPECT_EQ(error.number(), GetParam().number);
    EXPECT_EQ(error.description(), GetParam().number == DES::kSizeDescriptorError
                                       ? "Incorrect size descriptor in DES decryption"
                                       : "Subscript out of range");
    EXPECT_EQ(error.source(), "");
  }
  EXPECT_EQ(log.seen, GetParam().events);

  // The object stays usable.
  log.seen.clear();
  EXPECT_EQ(des.decodeString(des.EncodeString(Text(u"again"), key), key), Text(u"again"));
}

std::function<std::string()> framed(std::int32_t lengthField, std::string_view data,
                                    std::u16string key = u"Secret") {
  // The closure copies the view and not its characters, so `data` must outlive it; the callers
  // pass string literals.
  return [=] {
    ossl::Message message = messageOf(1234, 5678, data);
    // Replaces the true length that messageOf filled in, leaving the data and the message size as
    // they were.
    message.length = lengthField;
    return ossl::encode(keyBytesOf(Text(key)), message);
  };
}

std::function<std::string()> base64Of(std::size_t byteCount) {
  // The byte value carries no meaning; these cases depend on the count.
  return [=] { return ossl::base64Encode(ossl::Bytes(byteCount, 0x5A)); };
}

std::function<std::string()> literal(std::string text) {
  return [=] { return text; };
}

constexpr std::int32_t kSizeDescriptor = DES::kSizeDescriptorError;

// With N the message length and L the length field, N - L must lie between 12 and 19.
// "LengthBeyondMessage" gives 16 - 5 = 11 and "LengthTooShortForMessage" 24 - 4 = 20.
// "NegativeLengthInRange" gives 16 + 1 = 17, so only a check of the sign refuses it. For
// "MostNegativeLength" the difference does not fit in 32 bits. These errors come after the last
// block but before the closing 100. "SingleBlock" ends before offset 8, where the length field
// would start.
INSTANTIATE_TEST_SUITE_P(
    Cases, DESRefusedTest,
    testing::Values(
        RefusedCase{"WrongKey", framed(12, "twelve bytes", u"secret"), kSizeDescriptor, {0, 33, 66}},
        RefusedCase{"LengthBeyondMessage", framed(5, "four"), kSizeDescriptor, {0, 50}},
        RefusedCase{"LengthTooShortForMessage", framed(4, "twelve bytes"), kSizeDescriptor,
                    {0, 33, 66}},
        RefusedCase{"NegativeLengthInRange", framed(-1, ""), kSizeDescriptor, {0, 50}},
        RefusedCase{"MostNegativeLength", framed(std::numeric_limits<std::int32_t>::min(), ""),
                    kSizeDescriptor, {0, 50}},
        RefusedCase{"LargestLength", framed(std::numeric_limits<std::int32_t>::max(), ""),
                    kSizeDescriptor, {0, 50}},
        RefusedCase{"PartialBlock", base64Of(12), kSizeDescriptor, {}},
        RefusedCase{"OneByte", base64Of(1), kSizeDescriptor, {}},
        RefusedCase{"SevenBytes", base64Of(7), kSizeDescriptor, {}},
        RefusedCase{"FifteenBytes", base64Of(15), kSizeDescriptor, {}},
        RefusedCase{"TwoBlocksAndAByte", base64Of(17), kSizeDescriptor, {}},
        RefusedCase{"SingleBlock", base64Of(8), kSubscriptOutOfRange, {0}},
        RefusedCase{"Empty", literal(""), kSubscriptOutOfRange, {}},
        RefusedCase{"NotBase64", literal("QUJD*UJD"), kSubscriptOutOfRange, {}}),
    [](const auto& refusedCase) { return std::string(refusedCase.param.name); });

TEST_F(DESFramingTest, LengthFieldsAtTheEdgesOfTheRangeAreAccepted) {
  // N - L may be 12 (no padding) to 19 (seven padding bytes).
  for (std::string_view data : {std::string_view("four"), std::string_view("five!")}) {
    // "four" makes 16 bytes, 16 - 4 = 12, and "five!" makes 24 bytes, 24 - 5 = 19: the two ends of
    // the range.
    const std::string cipherText = framed(static_cast<std::int32_t>(data.size()), data)();
    EXPECT_EQ(des.decodeString(Text::fromUtf8(cipherText), Text(u"Secret")).toUtf8(), data);
  }
}

// --- Fast paths against the reference engine -------------------------------------------------

// One object on the bit-array engine, block by block, and one on the paths a new object picks.
class DESPathsTest : public testing::Test {
 protected:
  DESPathsTest() {
    // Both settings are needed to pin the reference: one fixes the instruction set, the other
    // keeps blocks from being worked in batches.
    reference.blockEngine().UseInstructionSet(DESEngine::InstructionSet::Portable);
    reference.blockEngine().UseBatchChoice({DESEngine::BatchPath::OneByOne});
    reference.setEvents(&referenceLog);
    fast.setEvents(&fastLog);
  }

  // What a decode did: its text or its error number, and its events.
  struct Outcome {
    std::u16string text;
    // Zero means that the decode returned; after an error the text stays empty. The defaulted
    // comparison covers the text, the error and the events together.
    std::int32_t error = 0;
    Events events;
    bool operator==(const Outcome&) const = default;
  };

  // `log` must be the one attached to `des`, or the outcome would hold another object's events.
  static Outcome decode(DES& des, ProgressLog& log, const Text& cipherText, const Text& key) {
    log.seen.clear();
    Outcome outcome;
    try {
      outcome.text = des.decodeString(cipherText, key).units();
    } catch (const AutomationError& error) {
      outcome.error = error.number();
    }
    outcome.events = log.seen;
    return outcome;
  }

  ScopedCodePage ansi{1252};
  ProgressLog referenceLog;
  ProgressLog fastLog;
  DES reference;
  DES fast;
};

TEST_F(DESPathsTest, AgreeOnEveryMessageLengthAndKey) {
  // Lengths up to several blocks, and around the 256-block batches that decryption works in
  // (a 2048-byte message holds 2036 data bytes).
  std::vector<std::size_t> lengths;
  for (std::size_t length = 0; length <= 44; ++length) lengths.push_back(length);
  // 2036 data bytes fill exactly 256 blocks and 2037 need a 257th; the range runs from 255 to 258
  // blocks. In the same way 4084 fills 512 blocks and 4085 starts another.
  for (std::size_t length = 2026; length <= 2046; ++length) lengths.push_back(length);
  for (std::size_t length : {1001u, 4083u, 4084u, 4085u, 6001u}) lengths.push_back(length);
  // The fixed seed gives the same keys on every run, so a failing length can be repeated with its
  // key.
  std::mt19937 random(4242);
  for (const std::size_t length : lengths) {
    SCOPED_TRACE(length);
    // One to ten characters, so some keys run past the eight that count. The units lie between
    // 0x20 and 0xFE.
    std::u16string keyUnits(1 + random() % 10, u'a');
    for (auto& unit : keyUnits) unit = static_cast<char16_t>(0x20 + random() % 0xDF);
    const Text key(keyUnits);
    const Text text = sampleText(length);

    referenceLog.seen.clear();
    fastLog.seen.clear();
    // The two cipher texts differ by their random values, so they are not compared; each object
    // decodes the other's instead.
    const Text referenceCipher = reference.EncodeString(text, key);
    const Text fastCipher = fast.EncodeString(text, key);
    EXPECT_EQ(fastLog.seen, referenceLog.seen) << "EncodeString events";

    // Takes the events of the encoding as those a decode must raise, copied here before decode
    // clears the log.
    const Outcome expected{text.units(), 0, referenceLog.seen};
    EXPECT_EQ(decode(fast, fastLog, referenceCipher, key), expected) << "fast decodes reference";
    EXPECT_EQ(decode(reference, referenceLog, fastCipher, key), expected)
        << "reference decodes fast";

    // Every key byte moves one place: a different key.
    const Text wrongKey(u"#" + keyUnits);
    // The reference's error and events are the standard for the fast object; which error it is
    // does not matter here, only that there is one.
    const Outcome refused = decode(reference, referenceLog, referenceCipher, wrongKey);
    EXPECT_NE(refused.error, 0);
    EXPECT_EQ(decode(fast, fastLog, referenceCipher, wrongKey), refused) << "wrong key";
  }
}

TEST_F(DESPathsTest, AgreeOnDamagedCipherTexts) {
  // Cipher bytes from a random source: nearly every length field is out of range, the rest
  // decode to whatever bytes they hold; both paths must do the same.
  std::mt19937 random(77);
  // Every count up to 40, then steps of 37 up to 299, so that 262 and 299 go beyond one batch of
  // 256 blocks.
  for (std::size_t blocks = 1; blocks <= 300; blocks += blocks < 40 ? 1 : 37) {
    ossl::Bytes bytes(8 * blocks);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    const Text cipherText = Text::fromUtf8(ossl::base64Encode(bytes));
    const Text key(u"Secret");
    EXPECT_EQ(decode(fast, fastLog, cipherText, key),
              decode(reference, referenceLog, cipherText, key))
        << blocks << " blocks";
  }
}

}  // namespace
}  // namespace varnok
