// AnsiCharacters: where characters begin and end in ANSI bytes of the active code page.
//
// In a single-byte code page every byte is a character. In a double-byte code page (936, 932,
// 949, 950) a lead byte and the trail byte after it form one character, and the trail byte may
// have the value of an ASCII character such as "]" or "\". In 65001 a character takes one to four
// bytes, and no byte of a longer character looks like ASCII. Code pages of other kinds are
// treated as single-byte.
//
// Bytes that form no valid character (a lead byte followed by a byte that cannot follow it) count
// as characters of one byte, so that the conversion to text replaces them as it would anyway.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace varnok::AnsiCharacters {

// The number of bytes of the character at the start of `bytes`; 0 for no bytes. A lead byte whose
// character is cut off by the end of `bytes` gives the character's full length, more than
// bytes.size().
std::size_t characterLength(std::span<const std::uint8_t> bytes);

// The length of the longest prefix of `bytes` that holds only whole characters: a character cut
// off by the end of `bytes` is left out.
std::size_t wholeCharactersLength(std::span<const std::uint8_t> bytes);

}  // namespace varnok::AnsiCharacters
