// HttpRequest: the form client of the library.
//
// UrlEncode turns one form name or value into the percent-encoded form of its UTF-8 bytes:
//  - the text is encoded code unit by code unit; a surrogate half is never paired with its
//    neighbour but becomes a three-byte sequence of its own, so U+1F600 (D83D DE00) gives
//    %ED%A0%BD%ED%B8%80 and a lone half such as U+DC00 gives %ED%B0%80;
//  - only ASCII letters and digits stay as they are; every other byte becomes "%" and two
//    uppercase hexadecimal digits: a space is %20 (never "+"), "-" "." "_" "~" are %2D %2E %5F %7E,
//    and the form separators "=" and "&" are %3D and %26, so each name and each value is encoded
//    on its own and the host joins them with unescaped separators;
//  - the empty text gives the empty text; the result holds only letters, digits and "%".
// UrlEncode keeps no state in the object, calls no platform service and never fails.
//
// The class holds no fields; every member works on its arguments alone.
#pragma once

#include <array>
#include <cstdint>

#include "platform/Text.h"

namespace varnok {

class HttpRequest {
 public:
  // The percent-encoded UTF-8 bytes of `Text`, unit by unit (see above).
  varnok::Text UrlEncode(const varnok::Text& Text);

 private:
  // The UTF-8 form of one code unit taken on its own: one to three bytes, first to last.
  struct UnitBytes {
    std::array<std::uint8_t, 3> bytes{};
    std::uint8_t count = 0;
  };
  // `u` holds one code unit's value, 0 to 65535; surrogate halves take three bytes like any other
  // unit of 2048 and above.
  static UnitBytes Utf8BytesOfUnit(std::int32_t u);
};

}  // namespace varnok
