// PercentBlocks: the block path of HttpRequest.UrlEncode, eight code units at a time.
//
// Each unit is taken on its own, as UrlEncode defines: its UTF-8 bytes (a surrogate half takes
// three like any unit of 0x800 and above), every byte that is not an ASCII letter or digit
// written as "%" and two uppercase hexadecimal digits. A block of letters and digits is copied
// as it is; any other block is turned into its bytes and then escaped four bytes at a time with
// shuffles. Only processors with SSSE3 take it (Processor::supportedInstructionSets()).
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/Processor.h"

namespace varnok::PercentBlocks {

// How far past the end of the encoded form `encode` may write.
constexpr std::size_t kSlack = 16;

// The number of units the encoded form of `units` takes.
std::size_t encodedLength(Processor::InstructionSet set, std::u16string_view units);

// Writes the encoded form of `units` at `out`, which has room for encodedLength(units) + kSlack
// units; returns encodedLength(units). `set` is supported and not Portable (Avx512 takes the
// AVX2 blocks).
std::size_t encode(Processor::InstructionSet set, std::u16string_view units, char16_t* out);

}  // namespace varnok::PercentBlocks
