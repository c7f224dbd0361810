/*
 * Writes a date by splitting it once into calendar and clock fields and then scanning the pattern
 * from left to right. partsOf rounds to whole seconds and refuses dates out of range, so
 * formatDate raises before it has built any text. While scanning, one flag remembers whether an
 * hour token came just before, which decides if "mm" means minute or month.
 */
#include "platform/DateFormat.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "platform/AutomationError.h"

namespace varnok {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// Day 0 of automation dates, 30 December 1899, counted from 1 January 1970.
constexpr std::int64_t kDayZeroFromUnixEpoch = -25569;
// Far beyond the years 100 to 9999 in either direction, yet safe to convert to an integer.
constexpr double kDayCountLimit = 1e7;

struct DateTimeParts {
  std::int64_t year, month, day, hour, minute, second;
};

// Proleptic Gregorian calendar date of a day counted from 1 January 1970.
void civilFromDays(std::int64_t days, DateTimeParts& parts) {
  // Shifts the count to start at 1 March of year 0, so that leap days fall at the end of a year
  // and each era of 146097 days has the same layout.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // March is 0
  parts.day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  parts.month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  parts.year = yearOfEra + era * 400 + (parts.month <= 2 ? 1 : 0);
}

DateTimeParts partsOf(Date date) {
  // A coarse check that keeps NaN, infinities and huge values away from the integer conversions
  // below; the exact limit on years follows once the date is known.
  if (!std::isfinite(date.value) || std::fabs(date.value) > kDayCountLimit) {
    throw PlatformError::raise(PlatformError::kOverflow);
  }
  const double wholeDays = std::trunc(date.value);
  std::int64_t day = static_cast<std::int64_t>(wholeDays);
  std::int64_t seconds = std::llround(std::fabs(date.value - wholeDays) * kSecondsPerDay);
  // The day goes up for negative dates too, as time runs forward within a day: -1.999999 is day -1
  // with 86400 rounded seconds, which becomes midnight of day 0.
  if (seconds == kSecondsPerDay) {  // rounded up to the next midnight
    ++day;
    seconds = 0;
  }
  DateTimeParts parts{};
  civilFromDays(day + kDayZeroFromUnixEpoch, parts);
  // Checked after the carry, because rounding can push the last second of 9999 into the year
  // 10000.
  if (parts.year < 100 || parts.year > 9999) throw PlatformError::raise(PlatformError::kOverflow);
  parts.hour = seconds / 3600;
  parts.minute = seconds / 60 % 60;
  parts.second = seconds % 60;
  return parts;
}

void appendNumber(std::u16string& out, std::int64_t value, int digits) {
  std::string text = std::to_string(value);
  // Pads with zeros on the left; a number that already has enough digits is not cut.
  if (static_cast<int>(text.size()) < digits) text.insert(0, digits - text.size(), '0');
  out.append(text.begin(), text.end());
}

char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// The token must be given in lower case, as just the pattern is lowered. `position` may not exceed
// the pattern's size, or the unsigned subtraction would wrap.
bool tokenAt(std::u16string_view pattern, std::size_t position, std::u16string_view token) {
  if (pattern.size() - position < token.size()) return false;
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (lower(pattern[position + i]) != token[i]) return false;
  }
  return true;
}

}  // namespace

Text formatDate(Date date, const Text& pattern) {
  const DateTimeParts parts = partsOf(date);
  const std::u16string_view units = pattern.units();
  std::u16string out;
  bool minuteFollows = false;  // an hour token and ":" came just before
  std::size_t i = 0;
  while (i < units.size()) {
    if (tokenAt(units, i, u"yyyy")) {
      appendNumber(out, parts.year, 4);
      i += 4;
      minuteFollows = false;
    } else if (tokenAt(units, i, u"mm")) {
      // In "hh:mm dd.mm" the first "mm" is the minute and the second the month, because using the
      // flag clears it and "dd" leaves it cleared.
      appendNumber(out, minuteFollows ? parts.minute : parts.month, 2);
      i += 2;
      minuteFollows = false;
    } else if (tokenAt(units, i, u"dd") || tokenAt(units, i, u"hh") || tokenAt(units, i, u"ss")) {
      const char16_t kind = lower(units[i]);
      appendNumber(out, kind == u'd' ? parts.day : kind == u'h' ? parts.hour : parts.second, 2);
      i += 2;
      minuteFollows = kind == u'h';
    } else {
      out += units[i];
      // A ":" keeps the flag alive and other characters end it, so the "mm" in "hh mm" is the
      // month.
      minuteFollows = minuteFollows && units[i] == u':';
      ++i;
    }
  }
  return Text(std::move(out));
}

}  // namespace varnok
