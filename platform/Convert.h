// Convert: the automation runtime's conversions of a variant to a declared type, as applied to
// every late-bound argument before a member runs.
//
// Failures raise the platform's automation errors with an empty source:
//  - "Type mismatch" (0x800A000D) for a value that has no form in the target type: a text that
//    is not a number where a number is asked for, Null, an object, a byte array where a number is
//    asked for, and so on;
//  - "Overflow" (0x800A0006) for a number outside the target's range.
//
// Conversions:
//  - to a number: texts are read as decimal numbers with optional sign, fraction and exponent,
//    surrounded by optional blanks ("  -12", "1e3", "2.5"); fractions are rounded half to even
//    (2.5 gives 2, 3.5 gives 4); Booleans give -1 and 0; dates give their day number; Empty gives 0.
//  - to text: integers in decimal; Booleans "True" and "False"; doubles with up to 15 significant
//    digits ("0.1", "1E+20"); dates in the form "M/D/YYYY h:mm:ss AM" (the date alone at midnight,
//    the time alone on day 0, 30 December 1899; a date outside the years 100 to 9999, or not a
//    number, raises "Overflow"); a byte array becomes the packed byte text of its
//    elements (an absent array the empty text); Empty gives the empty text.
//  - to a byte array: a text gives its storage bytes (a packed byte text's exactly).
//  - to a date: numbers as day counts; texts in the forms "YYYY-MM-DD", "M/D/YYYY", a time
//    "H:MM[:SS]" with optional "AM"/"PM", or a date followed by a time (blank or "T" between).
//  - to a Boolean: numbers are true when not 0; texts "True"/"False" in any letter case, or numbers.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Api.h"
#include "platform/Variant.h"

namespace varnok::Convert {

VARNOK_API Text toText(const Variant& value);
VARNOK_API std::int16_t toInt16(const Variant& value);
VARNOK_API std::int32_t toInt32(const Variant& value);
VARNOK_API double toDouble(const Variant& value);
VARNOK_API bool toBoolean(const Variant& value);
VARNOK_API Date toDate(const Variant& value);
VARNOK_API ByteArray toBytes(const Variant& value);
// The error object a variant refers to; null for a null object reference ("Nothing"). Any other
// value is a type mismatch.
VARNOK_API std::shared_ptr<ErrorObject> toErrorObject(const Variant& value);

// The text form of a date, as toText gives it.
VARNOK_API Text dateText(Date date);

}  // namespace varnok::Convert
