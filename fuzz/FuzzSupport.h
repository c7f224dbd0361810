// Helpers shared by the fuzz programs: turning the fuzzer's bytes into the library's values, and
// a check that stops the run with a message when a property of the code under test breaks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "platform/Text.h"

namespace varnok::fuzz {

// Ends the run as a crash, so that libFuzzer keeps the input, when `holds` is false.
inline void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", property);
  std::abort();
}

// One code unit per byte: the text a host hands over when it passes 8-bit characters.
inline Text unitPerByte(std::span<const std::uint8_t> bytes) {
  std::u16string units(bytes.begin(), bytes.end());
  return Text(std::move(units));
}

// Two bytes per code unit, first byte low, as the text's own storage (an odd last byte is kept
// apart, as in a packed byte text).
inline Text storageText(std::span<const std::uint8_t> bytes) { return Text::fromStorage(bytes); }

}  // namespace varnok::fuzz
