// UrlEncode on arbitrary texts: the result holds only ASCII letters, digits and "%XX" escapes
// with uppercase hex digits, and undoing the escapes gives each code unit's UTF-8 bytes, unit by
// unit (a surrogate half as a three-byte sequence of its own).
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "http/HttpRequest.h"

using varnok::Text;
using varnok::fuzz::require;

namespace {

bool isAsciiAlnum(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

int upperHexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The bytes a unit stands for, each unit encoded alone.
std::string unitBytes(char16_t unit) {
  if (unit < 0x80) return std::string(1, static_cast<char>(unit));
  if (unit < 0x800) {
    return {static_cast<char>(0xC0 | unit >> 6), static_cast<char>(0x80 | (unit & 0x3F))};
  }
  return {static_cast<char>(0xE0 | unit >> 12), static_cast<char>(0x80 | (unit >> 6 & 0x3F)),
          static_cast<char>(0x80 | (unit & 0x3F))};
}

// The bytes of `encoded` with its escapes undone; aborts on anything but letters, digits and
// well-formed uppercase escapes.
std::string unescape(const std::u16string& encoded) {
  std::string bytes;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != u'%') {
      require(isAsciiAlnum(encoded[i]), "only letters and digits stay unescaped");
      bytes.push_back(static_cast<char>(encoded[i]));
      continue;
    }
    require(i + 2 < encoded.size(), "an escape has two digits");
    const int high = upperHexValue(encoded[i + 1]);
    const int low = upperHexValue(encoded[i + 2]);
    require(high >= 0 && low >= 0, "escapes use uppercase hexadecimal digits");
    const char byte = static_cast<char>(high << 4 | low);
    require(!isAsciiAlnum(static_cast<unsigned char>(byte)), "letters and digits are never escaped");
    bytes.push_back(byte);
    i += 2;
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Text text = size > 0 && data[0] & 1 ? varnok::fuzz::storageText({data + 1, size - 1})
                                            : varnok::fuzz::unitPerByte({data, size});
  varnok::HttpRequest request;
  const Text encoded = request.UrlEncode(text);
  std::string expected;
  for (char16_t unit : text.units()) expected += unitBytes(unit);
  require(unescape(encoded.units()) == expected, "the escapes undo to each unit's UTF-8 bytes");
  return 0;
}
