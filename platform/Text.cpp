/*
 * Converts texts to and from UTF-8 and raw storage bytes. Storage survives a round trip exactly,
 * because an odd last byte is kept beside the whole units and written back after them; UTF-8
 * output covers the whole units alone.
 */
#include "platform/Text.h"

#include <bit>
#include <cstring>

#include "platform/CodePage.h"

namespace varnok {

Text Text::fromUtf8(std::string_view utf8) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(utf8.data());
  return Text(CodePage::fromBytes(CodePage::kUtf8, {data, utf8.size()}));
}

std::string Text::toUtf8() const {
  const std::vector<std::uint8_t> bytes = CodePage::toBytes(CodePage::kUtf8, units_);
  return {bytes.begin(), bytes.end()};
}

// Storage bytes are UTF-16LE units, so on the (little-endian) targets a unit's memory is its
// two storage bytes and whole runs move with one copy.
static_assert(std::endian::native == std::endian::little, "storage copies assume little-endian");

Text Text::fromStorage(std::span<const std::uint8_t> bytes) {
  Text text;
  const std::size_t whole = bytes.size() / 2;
  text.units_.resize(whole);
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (whole > 0) std::memcpy(text.units_.data(), bytes.data(), 2 * whole);
  if (bytes.size() % 2 != 0) {
    text.hasOddByte_ = true;
    text.oddByte_ = bytes.back();
  }
  return text;
}

Text Text::fromStorage(std::u16string buffer, std::size_t byteLength) {
  Text text(std::move(buffer));
  const std::size_t whole = byteLength / 2;
  if (byteLength % 2 != 0) {
    text.hasOddByte_ = true;
    // Must come before the resize, which cuts this unit off. With byteLength 5, whole is 2 and the
    // fifth byte is the low half of units_[2].
    text.oddByte_ = static_cast<std::uint8_t>(text.units_[whole] & 0xFF);
  }
  text.units_.resize(whole);
  return text;
}

std::vector<std::uint8_t> Text::storageBytes() const {
  std::vector<std::uint8_t> bytes(byteLength());
  if (!units_.empty()) std::memcpy(bytes.data(), units_.data(), 2 * units_.size());
  if (hasOddByte_) bytes.back() = oddByte_;
  return bytes;
}

}  // namespace varnok
