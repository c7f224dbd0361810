// Code pages: the process's active ANSI code page and conversions between texts and bytes.
//
// The active ANSI code page is a process-wide setting that a host chooses; it starts as 1252
// (Windows Western), and on Windows as the system's active ANSI code page (GetACP). On Windows the
// conversions are the system's WideCharToMultiByte and MultiByteToWideChar, and how many U+FFFD
// replace a piece of ill-formed UTF-8 is theirs to decide. 936 (GBK) and 65001 (UTF-8) work too, as does any Windows code page that
// the conversion library knows. Conversions behave as the platform's:
//  - text to ANSI bytes never fails: a character the code page cannot represent becomes its
//    default character "?"; an unpaired surrogate does too (in 65001 it becomes EF BF BD);
//  - ANSI bytes to text never fails: an invalid byte sequence decodes to a replacement character;
//  - in 1252 the five bytes the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to
//    the control characters of the same value and back.
// Conversions take the whole input: U+0000 characters and 0x00 bytes are converted like any other.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/Api.h"
#include "platform/Text.h"

namespace varnok::CodePage {

constexpr std::uint32_t kUtf8 = 65001;

// Unicode encodings that have code page numbers but are no ANSI code page: UTF-16 and UTF-32 of
// either byte order, whose characters are not sequences of non-zero bytes (a file name in them
// would be cut at its first zero byte), and UTF-7, which no system offers as its ANSI code page.
constexpr bool isUnicodeOnlyCodePage(std::uint32_t codePage) {
  return codePage == 1200 || codePage == 1201 || codePage == 12000 || codePage == 12001 ||
         codePage == 65000;
}

// Makes `codePage` the active ANSI code page. Returns false, changing nothing, when the code page
// is not known or is no ANSI code page (isUnicodeOnlyCodePage).
VARNOK_API bool setActive(std::uint32_t codePage);
VARNOK_API std::uint32_t active();

// Conversions through the active ANSI code page.
std::vector<std::uint8_t> toAnsiBytes(const Text& text);
Text fromAnsiBytes(std::span<const std::uint8_t> bytes);

// Conversions through any code page (used for 65001 where the caller asks for UTF-8 itself).
std::vector<std::uint8_t> toBytes(std::uint32_t codePage, std::u16string_view units);
std::u16string fromBytes(std::uint32_t codePage, std::span<const std::uint8_t> bytes);

// The same conversions into a destination the caller provides, the way the platform's own
// converters work. Each returns the number of bytes or code units written, or 0 when the
// destination cannot hold the whole result (or the source is longer than a signed 32-bit count)
// and the destination's contents are then unspecified. An empty source gives 0.
// In 65001, ill-formed input is replaced, never refused: an unpaired surrogate becomes EF BF BD,
// and each maximal ill-formed subpart of the bytes (a stray continuation byte, an invalid lead
// byte, the start of an overlong, surrogate or out-of-range form, a sequence cut short) becomes
// one U+FFFD, the Unicode Standard's recommended practice: "E0 80" gives two, "E4 B8" then "A"
// gives U+FFFD "A". So a non-empty source never gives 0 when the destination is large enough:
// 3 bytes per unit and 1 unit per byte always are.
std::int32_t toBytes(std::uint32_t codePage, std::u16string_view units,
                     std::span<std::uint8_t> destination);
std::int32_t fromBytes(std::uint32_t codePage, std::span<const std::uint8_t> bytes,
                       std::span<char16_t> destination);

}  // namespace varnok::CodePage
