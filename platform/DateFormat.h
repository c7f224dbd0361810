// DateFormat: an automation date written with a pattern, as the runtime's date formatting does.
//
// Pattern tokens (upper or lower case): "yyyy" the year in four digits; "mm" the month 01-12, or
// the minute 00-59 when it follows an hour token, with or without ":" between ("hh:mm"); "dd" the day 01-31; "hh" the
// hour 00-23; "ss" the second 00-59. Every other character is copied as it stands; the time
// separator is always ":".
//
// The day count of an automation date carries the sign and the fraction is always the time of day:
// -1.25 is 29 December 1899, 06:00. A fraction of a second is rounded to the nearest second, which
// may carry into the next day. A date outside the years 100 to 9999, or not a number, raises the
// platform's "Overflow" error.
#pragma once

#include "platform/Api.h"
#include "platform/Text.h"
#include "platform/Variant.h"

namespace varnok {

VARNOK_API Text formatDate(Date date, const Text& pattern);

}  // namespace varnok
