#include "http/HttpRequest.h"

#include <string>

namespace varnok {
namespace {

bool isAsciiLetterOrDigit(std::uint8_t byte) {
  return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= 'a' && byte <= 'z');
}

void appendEscaped(std::u16string& out, std::uint8_t byte) {
  static constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";
  out.push_back(u'%');
  out.push_back(kHexDigits[byte >> 4]);
  out.push_back(kHexDigits[byte & 15]);
}

}  // namespace

HttpRequest::UnitBytes HttpRequest::Utf8BytesOfUnit(std::int32_t u) {
  UnitBytes result;
  auto put = [&result](std::int32_t byte) {
    result.bytes[result.count++] = static_cast<std::uint8_t>(byte);
  };
  if (u < 128) {
    put(u);
  } else if (u < 2048) {
    put(0xC0 + ((u / 64) & 31));
    put(0x80 + (u & 63));
  } else {
    put(0xE0 + ((u / 4096) & 15));
    put(0x80 + ((u / 64) & 63));
    put(0x80 + (u & 63));
  }
  return result;
}

varnok::Text HttpRequest::UrlEncode(const varnok::Text& Text) {
  std::u16string result;
  result.reserve(Text.length());
  for (char16_t unit : Text.units()) {
    // char16_t is unsigned, so units of 0x8000 and above stay large positive values.
    const UnitBytes unitBytes = Utf8BytesOfUnit(static_cast<std::int32_t>(unit));
    for (std::uint8_t i = 0; i < unitBytes.count; ++i) {
      const std::uint8_t byte = unitBytes.bytes[i];
      if (isAsciiLetterOrDigit(byte)) {
        result.push_back(static_cast<char16_t>(byte));
      } else {
        appendEscaped(result, byte);
      }
    }
  }
  return varnok::Text(std::move(result));
}

}  // namespace varnok
