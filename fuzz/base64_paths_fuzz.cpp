// Base64's block paths against its scalar path: every member gives the same result (the same
// bytes, the same text, or the same refusal) with the processor's queries limited to each
// instruction set in turn. Texts are mostly digits, so the 16-digit blocks are taken, with the
// characters that stop a block (pad, line breaks, other characters) where the input puts them.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FuzzPaths.h"
#include "FuzzSupport.h"
#include "encodings/Base64.h"
#include "platform/AutomationError.h"
#include "platform/CodePage.h"

using varnok::ByteArray;
using varnok::Text;
using varnok::fuzz::require;

namespace {

constexpr std::u16string_view kDigits =
    u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::array<char16_t, 16> kOthers = {u'=', u'\r', u'\n', u' ', u'-', u'_', u'.', u'\t',
                                              0,    0x80,  0xC1,  0xE9, 0x100, 0x4F60, 0xD800, 0xFF0B};

// One unit per input byte: a digit for most bytes, another character for the last 16 values.
Text mostlyDigits(const std::vector<std::uint8_t>& raw) {
  std::u16string units;
  for (const std::uint8_t byte : raw) units += byte < 240 ? kDigits[byte % 64] : kOthers[byte - 240];
  return Text(std::move(units));
}

// What the members give for one input on one path; a refusal is kept as its error number.
struct Results {
  std::optional<ByteArray> decodedBytes;
  std::optional<Text> decodedString;
  Text encodedBytes;
  Text encodedString;
  long error = 0;

  bool operator==(const Results&) const = default;
};

Results resultsOf(const Text& text, const ByteArray& bytes) {
  varnok::Base64 codec;
  Results results;
  try {
    results.decodedBytes = codec.decodeBase64Byte(text);
    results.decodedString = codec.decodeBase64String(text);
  } catch (const varnok::AutomationError& error) {
    results.error = error.number();
  }
  results.encodedBytes = codec.EncodeBase64Byte(bytes);
  results.encodedString = codec.EncodeBase64String(text);
  return results;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varnok::CodePage::setActive(1252);
  FuzzedDataProvider input(data, size);
  const bool storage = input.ConsumeBool();
  const std::vector<std::uint8_t> raw = input.ConsumeRemainingBytes<std::uint8_t>();
  const Text text = storage ? varnok::fuzz::storageText(raw) : mostlyDigits(raw);
  const ByteArray bytes(raw);

  std::optional<Results> reference;
  varnok::fuzz::onEveryInstructionSet([&](varnok::Processor::InstructionSet) {
    const Results results = resultsOf(text, bytes);
    if (!reference) reference = results;
    require(results == *reference, "every path gives the scalar path's results");
  });
  return 0;
}
