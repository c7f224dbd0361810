// UrlEncode's block paths against its unit-by-unit path and against a model written here: each
// code unit's own UTF-8 bytes (a surrogate half as three bytes), every byte but an ASCII letter or
// digit as "%" and two uppercase hexadecimal digits. Texts are runs of letters and digits broken
// where the input says by characters of each UTF-8 length, so blocks of every kind are met.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzPaths.h"
#include "FuzzSupport.h"
#include "http/HttpRequest.h"

using varnok::Text;
using varnok::fuzz::require;

namespace {

constexpr std::array<char16_t, 16> kOthers = {u' ', u'%', u'+', u'~', u'-', 0,      0x7F,   0x80,
                                              0xE9, 0x7FF, 0x800, 0x4F60, 0xD800, 0xDC00, 0xFFFF, u'/'};

// One unit per input byte: a letter or digit for most bytes, another character for the last 16.
Text mostlyAlphanumeric(const std::vector<std::uint8_t>& raw) {
  constexpr std::u16string_view kAlphanumeric =
      u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::u16string units;
  for (const std::uint8_t byte : raw) {
    units += byte < 240 ? kAlphanumeric[byte % kAlphanumeric.size()] : kOthers[byte - 240];
  }
  return Text(std::move(units));
}

bool isAsciiAlphanumeric(unsigned c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

void appendByte(std::u16string& out, unsigned byte) {
  constexpr char16_t kHex[] = u"0123456789ABCDEF";
  if (isAsciiAlphanumeric(byte)) {
    out += static_cast<char16_t>(byte);
  } else {
    out += {u'%', kHex[byte >> 4], kHex[byte & 15]};
  }
}

// The model: every unit encoded on its own.
std::u16string modelEncoding(const std::u16string& units) {
  std::u16string out;
  for (const char16_t unit : units) {
    if (unit < 0x80) {
      appendByte(out, unit);
    } else if (unit < 0x800) {
      appendByte(out, 0xC0 | unit >> 6);
      appendByte(out, 0x80 | (unit & 0x3F));
    } else {
      appendByte(out, 0xE0 | unit >> 12);
      appendByte(out, 0x80 | (unit >> 6 & 0x3F));
      appendByte(out, 0x80 | (unit & 0x3F));
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const bool storage = input.ConsumeBool();
  const std::vector<std::uint8_t> raw = input.ConsumeRemainingBytes<std::uint8_t>();
  const Text text = storage ? varnok::fuzz::storageText(raw) : mostlyAlphanumeric(raw);
  const std::u16string expected = modelEncoding(text.units());

  varnok::fuzz::onEveryInstructionSet([&](varnok::Processor::InstructionSet set) {
    require(varnok::HttpRequest::UrlEncodeOn(set, text).units() == expected,
            "each path gives the model's encoding");
    varnok::HttpRequest request;
    require(request.UrlEncode(text).units() == expected,
            "UrlEncode takes a path the processor runs and gives the model's encoding");
  });
  return 0;
}
