// Utf8Conversion: the UTF-16 <-> UTF-8 conversions behind code page 65001.
//
// Two kinds of path give the same results for every input:
//  - Portable: ICU's string conversions (after a leading ASCII run is copied directly). It is the
//    reference that every other path is checked against;
//  - Ssse3 and Avx2: block converters that take 16 units or 16 bytes at a time, classify them and
//    convert every run of one-, two- and three-byte forms with shuffles. Whatever a block holds
//    that they do not convert themselves (a surrogate, a four-byte form, ill-formed bytes) goes
//    through a small scalar step with the reference's rules, and the blocks resume after it.
//  - Avx512: 32 units or 64 bytes at a time. Encoding converts surrogate pairs and lone halves in
//    the vectors too; decoding checks each 64-byte window whole (the lookup method of Keiser and
//    Lemire), converts every form of up to four bytes with byte permutes and compresses, and hands
//    only the stretch that holds an ill-formed subpart to the scalar step.
// The rules of both: an unpaired surrogate becomes EF BF BD; each maximal ill-formed subpart of
// the bytes becomes one U+FFFD. Each conversion returns the number of bytes or units written, or
// 0 when the destination cannot hold the whole result (its contents are then unspecified); it
// never writes past the destination's end.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/Processor.h"

namespace varnok::Utf8Conversion {

using Processor::InstructionSet;

// `set` must be one of Processor::supportedInstructionSets(); `units` and `bytes` are not empty.
std::int32_t fromUnits(InstructionSet set, std::u16string_view units,
                       std::span<std::uint8_t> destination);
std::int32_t toUnits(InstructionSet set, std::span<const std::uint8_t> bytes,
                     std::span<char16_t> destination);

}  // namespace varnok::Utf8Conversion
