#include "platform/Text.h"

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

Text Text::fromStorage(std::span<const std::uint8_t> bytes) {
  Text text;
  const std::size_t whole = bytes.size() / 2;
  text.units_.resize(whole);
  for (std::size_t i = 0; i < whole; ++i) {
    text.units_[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  if (bytes.size() % 2 != 0) {
    text.hasOddByte_ = true;
    text.oddByte_ = bytes.back();
  }
  return text;
}

std::vector<std::uint8_t> Text::storageBytes() const {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(byteLength());
  for (char16_t unit : units_) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  if (hasOddByte_) bytes.push_back(oddByte_);
  return bytes;
}

}  // namespace varnok
