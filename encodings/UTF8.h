// UTF8: text (UTF-16) to UTF-8 and back.
//
// The encoded form is a packed byte text: a text whose storage holds the UTF-8 bytes as they are,
// two per code unit, the first byte in the low half. Its byte length may be odd, and it then holds
// floor(length / 2) whole characters ("A" encodes to the single byte 41 and no whole character).
//
// Conversions take the whole input: U+0000 becomes the byte 00 and back, and a byte-order mark is
// converted like any other character and kept (EF BB BF 41 decodes to U+FEFF "A").
// Ill-formed input never fails and never gives an empty result:
//  - EncodeUTF8 turns an unpaired surrogate into EF BF BD (U+FFFD);
//  - decoding replaces each maximal ill-formed subpart with one U+FFFD: a stray continuation byte,
//    an invalid lead byte (C0, C1, F5 to FF), each byte of an overlong, surrogate or out-of-range
//    form whose second byte already cannot continue it ("ED A0 80" gives three), and the valid
//    start of a sequence cut short by the end or by a byte that cannot continue it ("E4 B8" gives
//    one).
// So DecodeUTF8(EncodeUTF8(x)) equals x for every text without an unpaired surrogate.
//
// The class holds no fields. Every argument is left as it came.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/Api.h"
#include "platform/ByteArray.h"
#include "platform/Text.h"

namespace varnok {

class VARNOK_API UTF8 {
 public:
  // The packed byte text of exactly the UTF-8 bytes of `strUnicode`; the empty text for the empty
  // text (an odd storage byte of `strUnicode` is not a character and is not looked at).
  Text EncodeUTF8(const Text& strUnicode);
  // The text decoded from every storage byte of the packed byte text `strUTF8`, an odd last byte
  // included; an ordinary text is decoded from its storage too ("AB" gives "A", U+0000, "B",
  // U+0000).
  Text DecodeUTF8(const Text& strUTF8);
  // The text decoded from every element of `bUTF8`; the empty text for an empty array. Raises
  // "Subscript out of range" for an absent array.
  Text Decode(const ByteArray& bUTF8);
};

// Decodes bytes that come piece by piece (a file read back in pieces) to the very text that
// UTF8::Decode gives for all of them at once, without ever holding them all: a piece is decoded as
// it comes, up to where a character that the piece cuts begins, and those last bytes wait for the
// next piece. Splitting there changes nothing, since a byte that is no continuation byte always
// starts a subpart of its own. The text's room is taken at the start, so it never moves.
class UTF8Pieces {
 public:
  // The most bytes a text can be decoded from: Decode's room of two bytes a byte must fit a
  // signed 32-bit count. More raise "Overflow".
  static constexpr std::size_t kMostBytes = (std::size_t{1} << 30) - 1;

  // For `totalBytes` bytes in all; raises "Overflow" where Decode would for an array that long.
  explicit UTF8Pieces(std::size_t totalBytes);
  void add(std::span<const std::uint8_t> piece);
  // The text of every byte added; the empty text for none.
  Text finish();

 private:
  void decode(std::span<const std::uint8_t> bytes);

  std::u16string units_;
  std::vector<std::uint8_t> held_;  // the start of a character that the last piece cut
};

}  // namespace varnok
