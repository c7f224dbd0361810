// Base64: bytes to Base64 text and back, with the standard alphabet and the "=" pad.
//
// Encoding writes one unbroken line padded to whole groups of four characters: 4 * ceil(n / 3)
// characters for n bytes; the empty array gives the empty text.
//
// Decoding first removes every CR LF pair in one left-to-right pass (a lone CR or LF, or a pair
// that only forms once another pair is taken out, stays and is refused). It then decodes groups of
// four characters with these rules, which differ from RFC 4648 decoders:
//  - a pad ends only its own group; decoding goes on with the next group ("QQ==QUJD" gives 4 bytes);
//  - a final group of one to three characters without pad is completed with "A" digits and gives
//    three bytes ("QQ" gives 41 00 00);
//  - characters after a pad within the same group are not looked at ("QQ=!" gives 41);
//  - the lookup is case-sensitive and exact; any character outside the alphabet refuses the whole
//    text, as does a group whose pad stands first or second;
//  - a refused text, or one with no group at all, gives an absent array, never an error, and never
//    an empty present array.
// Every argument is left as it came.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/Api.h"
#include "platform/ByteArray.h"
#include "platform/Text.h"

namespace varnok {

class VARNOK_API Base64 {
 public:
  // The text whose ANSI bytes are decodeBase64Byte(str2decode); the empty text when that is absent.
  Text decodeBase64String(const Text& str2decode);
  // The decoded bytes, or an absent array when the text is refused or holds no group.
  ByteArray decodeBase64Byte(const Text& str2decode);
  // The Base64 form of every element; raises "Subscript out of range" for an absent array.
  Text EncodeBase64Byte(const ByteArray& sValue);
  // EncodeBase64Byte of the ANSI bytes of str2Encode.
  Text EncodeBase64String(const Text& str2Encode);
  // EncodeBase64Byte of bytes held anywhere, for callers that have no array to hand.
  Text EncodeBytes(std::span<const std::uint8_t> bytes);

  // How runs of whole groups are coded: Portable one group at a time, Ssse3 sixteen characters
  // at a time, Avx512Vbmi sixty-four at a time (then Ssse3 for the rest). Every path gives the
  // same results; a new codec takes the fastest the processor runs.
  enum class Path : std::uint8_t { Portable, Ssse3, Avx512Vbmi };
  // The paths this processor can run, Portable first and the fastest last.
  static std::vector<Path> SupportedPaths();
  void UsePath(Path chosen) { path = chosen; }

 private:
  void LoadAlphabet();

  std::array<char16_t, 64> alphabetTable{};
  Path path = FastestPath();
  static Path FastestPath();
};

}  // namespace varnok
