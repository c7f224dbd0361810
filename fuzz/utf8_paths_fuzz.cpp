// Every UTF-8 conversion path against the reference (ICU's conversions, the Portable path), both
// ways: with room to spare, with exactly the room the reference needed (under AddressSanitizer
// any write past it ends the run) and with one element less (refused by every path). The paths
// are the processor's list, so a path added there is fuzzed here too.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "platform/Processor.h"
#include "platform/posix/Utf8Conversion.h"

using varnok::Processor::InstructionSet;
using varnok::fuzz::require;

namespace {

// Pieces that the block paths treat differently: ASCII, two-, three- and four-byte forms,
// surrogate forms, stray continuations, cut sequences, overlongs and bytes that never occur; runs
// of two-byte forms alone and in turns with ASCII, which take steps of their own.
constexpr std::array<std::string_view, 18> kBytePieces = {
    "A", "0123456789abcdef", "\xC3\xA9", "\xE4\xBD\xA0", "\xF0\x9F\x98\x80", "\xED\xA0\x80",
    "\x80", "\xBF\xBF", "\xE4\xBD", "\xF0\x9F\x98", "\xC0\xAF", "\xE0\x80\x80", "\xF4\x90\x80\x80",
    "\xFF", std::string_view("\0", 1), "\xC2",
    "\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96", "a\xC3\xA9"};
constexpr std::array<std::u16string_view, 14> kUnitPieces = {
    u"A", u"0123456789abcdef", u"\u00E9", u"\u07FF", u"\u0800", u"\u4F60", u"\uFFFF",
    u"\U0001F600", u"\xD800", u"\xDFFF", u"\xDBFF\xDBFF", std::u16string_view(u"\0", 1),
    u"\u0416\u0416\u0416\u0416\u0416\u0416\u0416\u0416", u"a\u00E9"};

// The input's bytes as they are, or (when `pieces`) each byte choosing a piece.
template <typename Element, std::size_t N>
std::basic_string<Element> shaped(bool pieces, const std::vector<std::uint8_t>& raw,
                                  const std::array<std::basic_string_view<Element>, N>& table) {
  std::basic_string<Element> result;
  for (const std::uint8_t byte : raw) {
    if (pieces) {
      result += table[byte % N];
    } else {
      result += static_cast<Element>(byte);
    }
  }
  return result;
}

// `set` gives the reference's result with room to spare, with the exact room, and refuses one
// element less.
template <typename Element, typename Source, typename Convert>
void sameAsReference(const Source& source, Convert convert) {
  std::vector<Element> expected(3 * source.size() + 1);
  const std::int32_t count = convert(InstructionSet::Portable, source, std::span(expected));
  require(count > 0, "a source that is not empty converts");
  expected.resize(static_cast<std::size_t>(count));
  for (const InstructionSet set : varnok::Processor::supportedInstructionSets()) {
    std::vector<Element> spacious(expected.size() + 17);
    require(convert(set, source, std::span(spacious)) == count, "the same count with room to spare");
    spacious.resize(expected.size());
    require(spacious == expected, "the same result with room to spare");
    std::vector<Element> exact(expected.size());
    require(convert(set, source, std::span(exact)) == count, "the same count in the exact room");
    require(exact == expected, "the same result in the exact room");
    std::vector<Element> tooSmall(expected.size() - 1);
    require(convert(set, source, std::span(tooSmall)) == 0, "one element too few is refused");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const bool fromBytes = input.ConsumeBool();
  const bool pieces = input.ConsumeBool();
  const std::vector<std::uint8_t> raw = input.ConsumeRemainingBytes<std::uint8_t>();
  if (fromBytes) {
    const std::string bytes = shaped<char>(pieces, raw, kBytePieces);
    if (bytes.empty()) return 0;
    const std::span<const std::uint8_t> source(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                               bytes.size());
    sameAsReference<char16_t>(source, varnok::Utf8Conversion::toUnits);
  } else {
    // Without pieces, the bytes are the units' storage, two bytes each, low byte first.
    const std::u16string units =
        pieces ? shaped<char16_t>(true, raw, kUnitPieces) : varnok::fuzz::storageText(raw).units();
    if (units.empty()) return 0;
    sameAsReference<std::uint8_t>(std::u16string_view(units), varnok::Utf8Conversion::fromUnits);
  }
  return 0;
}
