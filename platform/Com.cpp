/*
 * Converts identifiers to and from their text form and names the declared value types. Guid::parse
 * accepts what Guid::toString writes, so a round trip gives back the same identifier.
 */
#include "platform/Com.h"

#include <cstdio>

namespace varnok::com {
namespace {

std::optional<unsigned> hexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return std::nullopt;
}

}  // namespace

std::string Guid::toString() const {
  // The text takes 38 characters and a terminating zero, so 40 bytes hold it.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", data1,
                data2, data3, data4[0], data4[1], data4[2], data4[3], data4[4], data4[5], data4[6],
                data4[7]);
  return text;
}

std::optional<Guid> Guid::parse(std::string_view text) {
  // Braces are removed only as a pair; a single one leaves 37 characters, which the length check
  // refuses.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return std::nullopt;
  // The 32 hex digits in order, with dashes at their fixed places.
  std::array<std::uint8_t, 16> bytes{};
  std::size_t digit = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const std::optional<unsigned> value = hexDigit(text[i]);
    if (!value) return std::nullopt;
    // The first digit of a pair moves up when the second arrives: "3F" gives 0x03, then 0x3F. The
    // 36 characters less 4 dashes are 32 digits, so the index ends at 15.
    bytes[digit / 2] = static_cast<std::uint8_t>(bytes[digit / 2] << 4 | *value);
    ++digit;
  }
  Guid guid;
  // The text has the most significant byte first, so shifts build the number the same way on any
  // byte order.
  guid.data1 = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
               static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
  guid.data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
  guid.data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
  for (std::size_t i = 0; i < 8; ++i) guid.data4[i] = bytes[8 + i];
  return guid;
}

const char* typeName(ValueType type) {
  switch (type) {
    case ValueType::None: return "none";
    case ValueType::Text: return "text";
    case ValueType::Int16: return "16-bit integer";
    case ValueType::Int32: return "32-bit integer";
    case ValueType::Boolean: return "Boolean";
    case ValueType::Double: return "double";
    case ValueType::Date: return "date";
    case ValueType::Bytes: return "byte array";
    case ValueType::Variant: return "variant";
    case ValueType::ErrorObject: return "error object";
  }
  // Reached only by a value that is none of the enumerators.
  return "?";
}

}  // namespace varnok::com
