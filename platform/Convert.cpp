#include "platform/Convert.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>

#include "platform/AutomationError.h"

namespace varnok::Convert {
namespace {

[[noreturn]] void typeMismatch() { throw PlatformError::raise(PlatformError::kTypeMismatch); }
[[noreturn]] void overflow() { throw PlatformError::raise(PlatformError::kOverflow); }

bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The text without surrounding blanks, as ASCII; nullopt when a character is not ASCII.
std::optional<std::string> trimmedAscii(const std::u16string& units) {
  std::size_t begin = 0;
  std::size_t end = units.size();
  while (begin < end && isBlank(units[begin])) ++begin;
  while (end > begin && isBlank(units[end - 1])) --end;
  // A blank or empty text gives an empty string here, not nullopt; parseDecimal then rejects it
  // for want of digits, and textToDate tests for it.
  std::string ascii;
  ascii.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    // Must come before the narrowing below, which would otherwise turn a unit such as U+0131 into
    // the ASCII digit "1".
    if (units[i] >= 0x80) return std::nullopt;
    ascii.push_back(static_cast<char>(units[i]));
  }
  return ascii;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // Equal sizes also keep b[i] in bounds in the loop, which counts by the size of a.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A decimal number: [sign] digits [. digits] [e [sign] digits], at least one digit before the
// exponent. A value beyond the double range becomes an infinity, which later overflows.
std::optional<double> parseDecimal(const std::string& text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t numberStart = i;
  // Counts digits on both sides of the point, so "5." and ".5" pass while "." alone does not.
  std::size_t digits = 0;
  while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponentDigits = 0;
    while (i < text.size() && isDigit(text[i])) ++i, ++exponentDigits;
    if (exponentDigits == 0) return std::nullopt;
  }
  // The scan has to reach the end of the text, which refuses "12abc" and "1 2". It also keeps out
  // words such as "inf" and "nan", which from_chars would accept.
  if (i != text.size()) return std::nullopt;
  double value = 0;
  // Starts behind the sign because from_chars does not take a leading "+"; the sign is put back on
  // return.
  const auto [end, error] = std::from_chars(text.data() + numberStart, text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) {
    // Either too large (overflows later) or too small (rounds to 0).
    const bool tiny = text.find_first_of("eE") != std::string::npos &&
                      text.find('-', text.find_first_of("eE")) != std::string::npos;
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

double textToDouble(const Text& text) {
  const std::optional<std::string> ascii = trimmedAscii(text.units());
  if (!ascii) typeMismatch();
  const std::optional<double> value = parseDecimal(*ascii);
  if (!value) typeMismatch();
  return *value;
}

// Rounds half to even and checks the range [low, high].
std::int64_t roundToRange(double value, double low, double high) {
  const double rounded = std::nearbyint(value);
  // Written as a negated test so that NaN, which fails both comparisons, overflows too instead of
  // reaching the cast. The check follows the rounding: for an Int16, 32767.4 becomes 32767 and
  // passes, 32767.5 becomes 32768 and overflows.
  if (!(rounded >= low && rounded <= high)) overflow();
  return static_cast<std::int64_t>(rounded);
}

// --- dates ---

constexpr std::int64_t kDaysFrom1970To1899_12_30 = -25569;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // Counts years from March, which puts the leap day at the end of the year; January and February
  // belong to the year before.
  year -= month <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down; yearOfEra
  // then stays within 0 to 399.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 0, 31, 61, 92
  // and so on.
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // An era of 400 years has 146097 days, and 719468 days lie between 1 March of year 0 and 1
  // January 1970. For 1970-01-01 the era is 4 and dayOfEra 135080: 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The inverse of daysFromCivil, through the same eras and March-based years. For -25569 the
// shifted count is 693899, which gives era 4, yearOfEra 299, dayOfYear 304 and so 30 December
// 1899.
CivilDate civilFromDays(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  // Takes out the leap days gathered so far, one per 1460 days except at the century ends, so that
  // dividing by 365 gives the year; the last term keeps the final day of the era in year 399.
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
  const unsigned day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  const unsigned month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  return {static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2), month, day};
}

// Needs a month from 1 to 12, since it indexes the table directly. February has 28 days in 1900
// and 29 in 2000.
unsigned daysInMonth(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Reads an unsigned decimal field of 1 to `maxDigits` digits at `pos`.
std::optional<unsigned> readField(std::string_view text, std::size_t& pos, std::size_t maxDigits) {
  std::size_t count = 0;
  unsigned value = 0;
  // Digits beyond maxDigits stay unread for the caller to trip over. With the widths of 2 and 4
  // used here the value cannot overflow.
  while (pos < text.size() && isDigit(text[pos]) && count < maxDigits) {
    value = value * 10 + static_cast<unsigned>(text[pos++] - '0');
    ++count;
  }
  if (count == 0) return std::nullopt;
  return value;
}

// Moves `pos` past `c` when it is there and leaves it alone otherwise, so a caller can try another
// character at the same place.
bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos < text.size() && text[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

// "YYYY-MM-DD" or "M/D/YYYY"; the day count since 30 December 1899.
std::optional<std::int64_t> readDatePart(std::string_view text, std::size_t& pos) {
  const std::size_t start = pos;
  std::optional<unsigned> first = readField(text, pos, 4);
  if (!first) return std::nullopt;
  unsigned year = 0, month = 0, day = 0;
  // The width of the first field picks the form: four digits and "-" make it a year, one or two
  // digits and "/" a month. A failure may leave `pos` advanced, so textToDate resets it before
  // trying a time.
  if (pos - start == 4 && expect(text, pos, '-')) {
    const auto m = readField(text, pos, 2);
    if (!m || !expect(text, pos, '-')) return std::nullopt;
    const auto d = readField(text, pos, 2);
    if (!d) return std::nullopt;
    year = *first, month = *m, day = *d;
  } else if (pos - start <= 2 && expect(text, pos, '/')) {
    const auto d = readField(text, pos, 2);
    if (!d || !expect(text, pos, '/')) return std::nullopt;
    const std::size_t yearStart = pos;
    const auto y = readField(text, pos, 4);
    // The year takes exactly four digits here, so "1/2/20" is refused, not completed to some
    // century.
    if (!y || pos - yearStart != 4) return std::nullopt;
    year = *y, month = *first, day = *d;
  } else {
    return std::nullopt;
  }
  // The month is tested before daysInMonth is called, which relies on it. Years below 100, such as
  // "0099", lie outside the date range.
  if (year < 100 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) {
    return std::nullopt;
  }
  // The constant is negative, so subtracting it adds 25569: 1970-01-01 becomes 25569 and
  // 1899-12-31 becomes 1.
  return daysFromCivil(year, month, day) - kDaysFrom1970To1899_12_30;
}

// "H:MM[:SS]" with optional " AM"/" PM"; the seconds since midnight.
std::optional<unsigned> readTimePart(std::string_view text, std::size_t& pos) {
  const auto hour = readField(text, pos, 2);
  if (!hour || !expect(text, pos, ':')) return std::nullopt;
  const auto minute = readField(text, pos, 2);
  if (!minute) return std::nullopt;
  unsigned second = 0;
  if (expect(text, pos, ':')) {
    const auto s = readField(text, pos, 2);
    if (!s) return std::nullopt;
    second = *s;
  }
  unsigned h = *hour;
  // Looks past the blanks with a separate position; `pos` moves on only if a marker follows.
  // Otherwise the blanks stay unread and textToDate refuses the text.
  std::size_t markerPos = pos;
  while (markerPos < text.size() && text[markerPos] == ' ') ++markerPos;
  const std::string_view marker = text.substr(markerPos, 2);
  const bool am = equalsIgnoringCase(marker, "AM");
  const bool pm = equalsIgnoringCase(marker, "PM");
  if (am || pm) {
    if (h < 1 || h > 12) return std::nullopt;
    // Hour 12 counts as 0 before the half-day is added: 12 AM gives 0, 12 PM gives 12 and 5 PM
    // gives 17.
    h = (h % 12) + (pm ? 12 : 0);
    pos = markerPos + 2;
  }
  if (h > 23 || *minute > 59 || second > 59) return std::nullopt;
  return h * 3600 + *minute * 60 + second;
}

double dateValue(std::int64_t days, unsigned seconds) {
  const double fraction = seconds / 86400.0;
  // Before day 0 the fraction still counts forward from midnight: -1.25 is 29 Dec 1899 06:00.
  return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

Date textToDate(const Text& text) {
  const std::optional<std::string> ascii = trimmedAscii(text.units());
  // Testing `ascii` first matters, since it holds no string when a character was not ASCII.
  if (!ascii || ascii->empty()) typeMismatch();
  const std::string_view s = *ascii;
  std::size_t pos = 0;
  std::optional<std::int64_t> days = readDatePart(s, pos);
  std::optional<unsigned> seconds;
  if (days) {
    // Once a blank or "T" follows the date, a readable time is required. Blanks may also stand
    // before the "T".
    if (pos < s.size() && (s[pos] == ' ' || s[pos] == 'T')) {
      while (pos < s.size() && s[pos] == ' ') ++pos;
      if (pos < s.size() && s[pos] == 'T') ++pos;
      seconds = readTimePart(s, pos);
      if (!seconds) typeMismatch();
    }
  } else {
    // The failed date attempt may have consumed digits: for "12:30" it stops behind "12", so the
    // time has to be read from the start again.
    pos = 0;
    seconds = readTimePart(s, pos);
    if (!seconds) typeMismatch();
  }
  if (pos != s.size()) typeMismatch();
  // A missing part counts as 0: "18:00" alone becomes 0.75, and a date alone falls on midnight.
  return Date{dateValue(days.value_or(0), seconds.value_or(0))};
}

// The runtime's date range: years 100 to 9999 (false for NaN).
bool inDateRange(double days) { return days >= -657434.0 && days < 2958466.0; }

// Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 comes out as "0.3". The longest
// result, with sign, point and exponent, fits well within the buffer.
std::string doubleText(double value) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.15G", value);
  return buffer;
}

}  // namespace

Text dateText(Date date) {
  const double value = date.value;
  // A date variant can carry any double; one outside the runtime's range has no text form.
  if (!inDateRange(value)) overflow();
  auto days = static_cast<std::int64_t>(std::trunc(value));
  auto seconds = static_cast<std::int64_t>(std::llround(std::fabs(value - std::trunc(value)) * 86400.0));
  if (seconds >= 86400) {
    seconds = 0;
    days += value >= 0 ? 1 : -1;
  }
  const CivilDate civil = civilFromDays(days + kDaysFrom1970To1899_12_30);
  char datePart[32];
  std::snprintf(datePart, sizeof datePart, "%u/%u/%lld", civil.month, civil.day,
                static_cast<long long>(civil.year));
  const auto hour = static_cast<unsigned>(seconds / 3600);
  char timePart[32];
  std::snprintf(timePart, sizeof timePart, "%u:%02u:%02u %s", hour % 12 == 0 ? 12U : hour % 12,
                static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60),
                hour < 12 ? "AM" : "PM");
  std::string result;
  if (days == 0) {
    result = timePart;
  } else if (seconds == 0) {
    result = datePart;
  } else {
    result = std::string(datePart) + " " + timePart;
  }
  return Text::fromUtf8(result);
}

Text toText(const Variant& value) {
  switch (value.type()) {
    case Variant::Type::Empty: return Text();
    case Variant::Type::Int16: return Text::fromUtf8(std::to_string(value.get<std::int16_t>()));
    case Variant::Type::Int32: return Text::fromUtf8(std::to_string(value.get<std::int32_t>()));
    case Variant::Type::Boolean: return Text(value.get<bool>() ? u"True" : u"False");
    case Variant::Type::Double: return Text::fromUtf8(doubleText(value.get<double>()));
    case Variant::Type::Date: return dateText(value.get<Date>());
    case Variant::Type::Text: return value.get<Text>();
    case Variant::Type::Bytes: {
      const ByteArray& bytes = value.get<ByteArray>();
      return bytes.isPresent() ? Text::fromStorage(bytes.elements()) : Text();
    }
    case Variant::Type::Null:
    case Variant::Type::Object: break;
  }
  typeMismatch();
}

double toDouble(const Variant& value) {
  switch (value.type()) {
    case Variant::Type::Empty: return 0;
    case Variant::Type::Int16: return value.get<std::int16_t>();
    case Variant::Type::Int32: return value.get<std::int32_t>();
    case Variant::Type::Boolean: return value.get<bool>() ? -1 : 0;
    case Variant::Type::Double: return value.get<double>();
    case Variant::Type::Date: return value.get<Date>().value;
    case Variant::Type::Text: {
      const double number = textToDouble(value.get<Text>());
      if (std::isinf(number)) overflow();
      return number;
    }
    case Variant::Type::Null:
    case Variant::Type::Bytes:
    case Variant::Type::Object: break;
  }
  typeMismatch();
}

std::int32_t toInt32(const Variant& value) {
  if (value.holds<std::int32_t>()) return value.get<std::int32_t>();
  // Whichever way the number comes, roundToRange has the last word, so infinities and NaN overflow
  // here instead of being cast.
  const double number = value.holds<Text>() ? textToDouble(value.get<Text>()) : toDouble(value);
  return static_cast<std::int32_t>(roundToRange(number, -2147483648.0, 2147483647.0));
}

std::int16_t toInt16(const Variant& value) {
  if (value.holds<std::int16_t>()) return value.get<std::int16_t>();
  const double number = value.holds<Text>() ? textToDouble(value.get<Text>()) : toDouble(value);
  return static_cast<std::int16_t>(roundToRange(number, -32768.0, 32767.0));
}

bool toBoolean(const Variant& value) {
  if (value.holds<bool>()) return value.get<bool>();
  if (value.holds<Text>()) {
    // The words are tried before the number, since textToDouble would raise a type mismatch for
    // them. Other texts must be numbers: "0.0" is false, "-0.5" is true and "yes" is refused.
    const std::optional<std::string> ascii = trimmedAscii(value.get<Text>().units());
    if (ascii && equalsIgnoringCase(*ascii, "True")) return true;
    if (ascii && equalsIgnoringCase(*ascii, "False")) return false;
    return textToDouble(value.get<Text>()) != 0;
  }
  return toDouble(value) != 0;
}

Date toDate(const Variant& value) {
  switch (value.type()) {
    // Passed on without a range check; dateText makes its own when the date is written.
    case Variant::Type::Date: return value.get<Date>();
    case Variant::Type::Text: return textToDate(value.get<Text>());
    case Variant::Type::Empty:
    case Variant::Type::Int16:
    case Variant::Type::Int32:
    case Variant::Type::Boolean:
    case Variant::Type::Double: {
      // Covers Empty, which becomes day 0, and True, which becomes day -1, 29 December 1899. A
      // fraction is kept as the time, so 2.5 is noon on 1 January 1900.
      const double number = toDouble(value);
      if (!inDateRange(number)) overflow();
      return Date{number};
    }
    case Variant::Type::Null:
    case Variant::Type::Bytes:
    case Variant::Type::Object: break;
  }
  typeMismatch();
}

ByteArray toBytes(const Variant& value) {
  if (value.holds<ByteArray>()) return value.get<ByteArray>();
  // Numbers and Empty are not turned into bytes; they reach the type mismatch below.
  if (value.holds<Text>()) return ByteArray(value.get<Text>().storageBytes());
  typeMismatch();
}

std::shared_ptr<ErrorObject> toErrorObject(const Variant& value) {
  if (!value.holds<ObjectRef>()) typeMismatch();
  const ObjectRef& object = value.get<ObjectRef>();
  // A null reference has to return before the cast, whose null result would otherwise be taken for
  // an object of the wrong class.
  if (!object) return nullptr;
  auto error = std::dynamic_pointer_cast<ErrorObject>(object);
  if (!error) typeMismatch();
  return error;
}

}  // namespace varnok::Convert
