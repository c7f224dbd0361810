// UTF-8 both ways on arbitrary input: decoding never fails and never gives an empty result for
// bytes, a decoding without replacement characters encodes back to the very bytes, and encoding a
// text decodes back to it with each unpaired surrogate replaced by U+FFFD.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "FuzzSupport.h"
#include "encodings/UTF8.h"

using varnok::Text;
using varnok::fuzz::require;

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool isHigh(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLow(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// `units` with every surrogate that is not part of a pair replaced by U+FFFD.
std::u16string withLoneSurrogatesReplaced(const std::u16string& units) {
  std::u16string result = units;
  for (std::size_t i = 0; i < result.size(); ++i) {
    if (isHigh(result[i]) && i + 1 < result.size() && isLow(result[i + 1])) {
      ++i;
    } else if (isHigh(result[i]) || isLow(result[i])) {
      result[i] = kReplacement;
    }
  }
  return result;
}

void checkDecoding(varnok::UTF8& utf8, std::span<const std::uint8_t> bytes) {
  const std::vector<std::uint8_t> storage(bytes.begin(), bytes.end());
  const Text decoded = utf8.Decode(varnok::ByteArray(storage));
  require(bytes.empty() == decoded.empty(), "a non-empty input never decodes to the empty text");
  require(decoded.length() <= bytes.size(), "no more characters than bytes");
  require(utf8.DecodeUTF8(Text::fromStorage(bytes)) == decoded, "DecodeUTF8 decodes the storage bytes");
  if (decoded.units().find(kReplacement) == std::u16string::npos) {
    require(utf8.EncodeUTF8(decoded).storageBytes() == storage, "well-formed UTF-8 encodes back to itself");
  }
}

void checkEncoding(varnok::UTF8& utf8, std::span<const std::uint8_t> bytes) {
  const Text text = Text(Text::fromStorage(bytes).units());  // whole code units only
  const Text encoded = utf8.EncodeUTF8(text);
  require(encoded.byteLength() <= 3 * text.length(), "at most three bytes per code unit");
  require(utf8.DecodeUTF8(encoded) == Text(withLoneSurrogatesReplaced(text.units())),
          "a text decodes back with its lone surrogates replaced");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  varnok::UTF8 utf8;
  checkDecoding(utf8, bytes);
  checkEncoding(utf8, bytes);
  return 0;
}
