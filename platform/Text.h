// Text: the automation runtime's length-prefixed UTF-16 string.
//
// A text is a sequence of UTF-16 code units ("characters") plus an exact byte length. The byte
// length is normally twice the unit count, but a packed byte text (raw bytes carried in a text,
// two per code unit, first byte in the low half) may have an odd byte length: its last byte is
// then kept apart and is not part of any whole character.
//
// Null and empty texts behave alike: there is no separate null state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Api.h"

namespace varnok {

class VARNOK_API Text {
 public:
  Text() = default;
  explicit Text(std::u16string units) : units_(std::move(units)) {}
  Text(const char16_t* units) : units_(units) {}  // NOLINT: literals read naturally as texts
  Text(std::u16string_view units) : units_(units) {}

  // Host conversions. Ill-formed UTF-8 becomes U+FFFD; a lone surrogate becomes EF BF BD.
  static Text fromUtf8(std::string_view utf8);
  std::string toUtf8() const;

  // A packed byte text whose storage is exactly `bytes` (a plain copy, no conversion).
  static Text fromStorage(std::span<const std::uint8_t> bytes);
  // A packed byte text whose storage is the first `byteLength` bytes of the memory of `buffer`
  // (byteLength at most 2 * buffer.size()), the rest dropped: lets a producer write bytes
  // straight into the text's own storage instead of copying them in afterwards.
  static Text fromStorage(std::u16string buffer, std::size_t byteLength);
  // The storage bytes: UTF-16LE code units followed by the odd byte, if any.
  std::vector<std::uint8_t> storageBytes() const;

  const std::u16string& units() const { return units_; }
  std::u16string& units() { return units_; }
  // Number of whole code units.
  std::size_t length() const { return units_.size(); }
  std::size_t byteLength() const { return units_.size() * 2 + (hasOddByte_ ? 1 : 0); }
  bool empty() const { return byteLength() == 0; }
  // Whether a whole code unit of the text is `unit` (a NUL that would cut a name, ...).
  bool contains(char16_t unit) const { return units_.find(unit) != std::u16string::npos; }
  bool hasOddByte() const { return hasOddByte_; }
  std::uint8_t oddByte() const { return oddByte_; }

  friend bool operator==(const Text& a, const Text& b) {
    return a.units_ == b.units_ && a.hasOddByte_ == b.hasOddByte_ &&
           (!a.hasOddByte_ || a.oddByte_ == b.oddByte_);
  }

 private:
  std::u16string units_;
  bool hasOddByte_ = false;
  std::uint8_t oddByte_ = 0;
};

}  // namespace varnok
