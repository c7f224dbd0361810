/*
 * Checks the late-bound conversions of Convert one value at a time, mostly from tables of cases.
 * Each table row carries an input Variant, one of the small wrapper functions, and either the
 * expected Variant or an error number; a single parameterized test body runs the rows of the four
 * tables. The error rows also fix the description and the source of the raised AutomationError.
 * Conversion to an error object gives a pointer and not a Variant, so it has a test of its own at
 * the end.
 */
#include "platform/Convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "platform/AutomationError.h"
#include "tests/TestSupport.h"

namespace varnok {
namespace {

using test::hexBytes;

// One late-bound conversion: the value, the conversion, and the expected result or error number.
struct ConversionCase {
  // Label printed with a failed check, since the rows are not given test names of their own.
  const char* what;
  Variant input;
  std::function<Variant(const Variant&)> convert;
  Variant expected;
  // Zero means that the conversion must succeed and `expected` is compared. With another number
  // `expected` is not read, which is why the error rows leave it as `{}`.
  std::int32_t error = 0;
};

// The wrappers give the conversions one signature, so that a row can hold any of them in
// `convert`, and their Variant result can be compared directly with `expected`.
Variant toInt32(const Variant& v) { return Convert::toInt32(v); }
Variant toText(const Variant& v) { return Convert::toText(v); }
Variant toDate(const Variant& v) { return Convert::toDate(v); }
Variant toBytes(const Variant& v) { return Convert::toBytes(v); }
Variant toBoolean(const Variant& v) { return Convert::toBoolean(v); }
Variant toInt16(const Variant& v) { return Convert::toInt16(v); }

constexpr std::int32_t kMismatch = PlatformError::kTypeMismatch;
constexpr std::int32_t kOverflow = PlatformError::kOverflow;

class ConversionTest : public testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionTest, ConvertsAsTheRuntime) {
  const ConversionCase& c = GetParam();
  // An error row passes only through the catch block. ADD_FAILURE records a failure without
  // throwing, so a conversion that returns normally is reported there and the test then ends.
  if (c.error != 0) {
    try {
      c.convert(c.input);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const AutomationError& error) {
      // The number, the standard description of that number and an empty source are checked
      // separately, so one wrong part does not hide the others.
      EXPECT_EQ(error.number(), c.error) << c.what;
      EXPECT_EQ(error.description(), PlatformError::description(c.error)) << c.what;
      EXPECT_EQ(error.source(), "") << c.what;
    }
  } else {
    EXPECT_EQ(c.convert(c.input), c.expected) << c.what;
  }
}

// Rounding goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4. The limits are tested on both
// sides, so 2147483647 passes and 2147483648 overflows. A number too large even for a double is an
// overflow, not a mismatch, while 1e-400 is simply 0. The smallest value is written as -2147483647
// - 1 because the literal 2147483648 does not fit a 32-bit int.
INSTANTIATE_TEST_SUITE_P(
    TextToInteger, ConversionTest,
    testing::Values(
        ConversionCase{"decimal", Text(u"12"), toInt32, std::int32_t{12}},
        ConversionCase{"blanks and sign", Text(u"  -7\t"), toInt32, std::int32_t{-7}},
        ConversionCase{"plus sign", Text(u"+5"), toInt32, std::int32_t{5}},
        ConversionCase{"half rounds to even, down", Text(u"2.5"), toInt32, std::int32_t{2}},
        ConversionCase{"half rounds to even, up", Text(u"3.5"), toInt32, std::int32_t{4}},
        ConversionCase{"exponent", Text(u"1e3"), toInt32, std::int32_t{1000}},
        ConversionCase{"largest", Text(u"2147483647"), toInt32, std::int32_t{2147483647}},
        ConversionCase{"smallest", Text(u"-2147483648"), toInt32, std::int32_t{-2147483647 - 1}},
        ConversionCase{"one above", Text(u"2147483648"), toInt32, {}, kOverflow},
        ConversionCase{"one below", Text(u"-2147483649"), toInt32, {}, kOverflow},
        ConversionCase{"beyond double", Text(u"1e400"), toInt32, {}, kOverflow},
        ConversionCase{"tiny", Text(u"1e-400"), toInt32, std::int32_t{0}},
        ConversionCase{"letters", Text(u"abc"), toInt32, {}, kMismatch},
        ConversionCase{"trailing letters", Text(u"12abc"), toInt32, {}, kMismatch},
        ConversionCase{"empty", Text(u""), toInt32, {}, kMismatch},
        ConversionCase{"lone sign", Text(u"-"), toInt32, {}, kMismatch},
        ConversionCase{"full-width digit", Text(u"\uff11"), toInt32, {}, kMismatch},
        ConversionCase{"16-bit range", Text(u"32768"), toInt16, {}, kOverflow}));

// An empty Variant converts to 0, but a null one is a mismatch. The date row shows rounding
// instead of truncation: 45000.75 becomes 45001.
INSTANTIATE_TEST_SUITE_P(
    OtherToInteger, ConversionTest,
    testing::Values(
        ConversionCase{"double rounds half to even", 2.5, toInt32, std::int32_t{2}},
        ConversionCase{"true is -1", true, toInt32, std::int32_t{-1}},
        ConversionCase{"empty is 0", Variant(), toInt32, std::int32_t{0}},
        ConversionCase{"date is its day number", Date{45000.75}, toInt32, std::int32_t{45001}},
        ConversionCase{"null", NullValue{}, toInt32, {}, kMismatch},
        ConversionCase{"byte array", ByteArray{1}, toInt32, {}, kMismatch},
        ConversionCase{"object", ObjectRef(), toInt32, {}, kMismatch}));

// The whole part of a date is the day and the fraction is the time, so 45000.75 is 3/15/2023 at
// 0.75 * 24 = 18 hours. Before day 0 the fraction still counts forward from midnight: -1.25 is day
// -1, 12/29/1899, at 6:00 AM and not a quarter day earlier. Midnight is left out of the text
// except on day 0, where the date is left out instead. The three-byte array shows that an odd byte
// count is kept.
INSTANTIATE_TEST_SUITE_P(
    ToText, ConversionTest,
    testing::Values(
        ConversionCase{"integer", std::int32_t{-42}, toText, Text(u"-42")},
        ConversionCase{"Boolean", true, toText, Text(u"True")},
        ConversionCase{"double", 0.1, toText, Text(u"0.1")},
        ConversionCase{"large double", 1e20, toText, Text(u"1E+20")},
        ConversionCase{"date alone at midnight", Date{45000}, toText, Text(u"3/15/2023")},
        ConversionCase{"date and time", Date{45000.75}, toText, Text(u"3/15/2023 6:00:00 PM")},
        ConversionCase{"time alone on day 0", Date{0.5}, toText, Text(u"12:00:00 PM")},
        ConversionCase{"day 0 at midnight", Date{0}, toText, Text(u"12:00:00 AM")},
        ConversionCase{"before day 0", Date{-1.25}, toText, Text(u"12/29/1899 6:00:00 AM")},
        ConversionCase{"byte array is copied into storage", ByteArray(hexBytes("410042")),
                       toText, Text::fromStorage(hexBytes("410042"))},
        ConversionCase{"date beyond year 9999", Date{3e6}, toText, {}, kOverflow},
        ConversionCase{"date that is not a number", Date{std::nan("")}, toText, {}, kOverflow},
        ConversionCase{"absent array", ByteArray::absent(), toText, Text()},
        ConversionCase{"empty", Variant(), toText, Text()},
        ConversionCase{"null", NullValue{}, toText, {}, kMismatch},
        ConversionCase{"error object", ObjectRef(std::make_shared<ErrorObject>()), toText, {}, kMismatch}));

// The date rows mirror those of the text table, including -1.25 for 6:00 on the day before day 0.
// A well-formed text that names no real day or minute is a mismatch, whereas a number past the
// last year is an overflow. Boolean text may have blanks around it and any of the shown forms, but
// "yes" is not one of them.
INSTANTIATE_TEST_SUITE_P(
    ToDateBytesBoolean, ConversionTest,
    testing::Values(
        ConversionCase{"ISO date", Text(u"2023-03-15"), toDate, Date{45000}},
        ConversionCase{"US date and 12-hour time", Text(u"3/15/2023 6:00 PM"), toDate, Date{45000.75}},
        ConversionCase{"ISO date and time", Text(u"2023-03-15T18:00:00"), toDate, Date{45000.75}},
        ConversionCase{"time alone", Text(u"18:00:00"), toDate, Date{0.75}},
        ConversionCase{"before day 0 with time", Text(u"1899-12-29 06:00"), toDate, Date{-1.25}},
        ConversionCase{"no such day", Text(u"2023-02-29"), toDate, {}, kMismatch},
        ConversionCase{"no such minute", Text(u"12:60"), toDate, {}, kMismatch},
        ConversionCase{"not a date", Text(u"soon"), toDate, {}, kMismatch},
        ConversionCase{"number", std::int32_t{2}, toDate, Date{2}},
        ConversionCase{"beyond year 9999", 3e6, toDate, {}, kOverflow},
        ConversionCase{"text storage", Text::fromStorage(hexBytes("414243")), toBytes,
                       ByteArray(hexBytes("414243"))},
        ConversionCase{"integer to bytes", std::int32_t{1}, toBytes, {}, kMismatch},
        ConversionCase{"text True", Text(u" true "), toBoolean, true},
        ConversionCase{"text number", Text(u"0"), toBoolean, false},
        ConversionCase{"text yes", Text(u"yes"), toBoolean, {}, kMismatch}));

// The first check compares pointers, so the conversion must hand back the very same object and not
// a copy. An empty reference gives a null pointer without an error, while a text or an object of
// another class raises one.
TEST(ErrorObjectConversion, AcceptsErrorObjectsAndNothingOnly) {
  auto error = std::make_shared<ErrorObject>(5, Text(u"bad"));
  EXPECT_EQ(Convert::toErrorObject(ObjectRef(error)), error);
  EXPECT_EQ(Convert::toErrorObject(ObjectRef()), nullptr);
  EXPECT_THROW(Convert::toErrorObject(Text(u"bad")), AutomationError);
  // Derives from AutomationObject but not from ErrorObject, so it is a valid object reference that
  // must still be refused because of its class.
  struct OtherObject : AutomationObject {};
  EXPECT_THROW(Convert::toErrorObject(ObjectRef(std::make_shared<OtherObject>())), AutomationError);
}

}  // namespace
}  // namespace varnok
