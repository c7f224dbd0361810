// CodePageLayout: how a code page cuts bytes into characters, as the platform's tables tell it.
// Each platform implementation defines layoutOf; platform/AnsiCharacters.cpp walks the bytes.
#pragma once

#include <array>
#include <cstdint>

namespace varnok::AnsiCharacters {

struct CodePageLayout {
  enum class Kind : std::uint8_t { SingleByte, DoubleByte, Utf8 };
  Kind kind = Kind::SingleByte;
  std::array<bool, 256> leadByte{};  // DoubleByte: the bytes that begin a two-byte character
};

// The layout of `codePage` other than 65001 (UTF-8, which needs no table); single-byte for a code
// page the platform does not know.
CodePageLayout layoutOf(std::uint32_t codePage);

}  // namespace varnok::AnsiCharacters
