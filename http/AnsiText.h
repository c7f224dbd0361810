// Texts as the ANSI byte strings that the platform's single-byte functions take, and back.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Text.h"

namespace varnok {

inline std::string ansiStringOf(const Text& text) {
  const std::vector<std::uint8_t> bytes = CodePage::toAnsiBytes(text);
  return std::string(bytes.begin(), bytes.end());
}

inline Text textOfAnsi(std::string_view bytes) {
  return CodePage::fromAnsiBytes(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace varnok
