// Base64 on arbitrary text and bytes: decoding never fails, never gives an empty present array,
// and every decoded array survives an encode/decode round trip; encoding any bytes gives the
// padded length and decodes back to them.
#include <cstddef>
#include <cstdint>
#include <span>

#include "FuzzSupport.h"
#include "encodings/Base64.h"

using varnok::ByteArray;
using varnok::Text;
using varnok::fuzz::require;

namespace {

void checkRoundTrip(varnok::Base64& codec, const ByteArray& bytes) {
  const std::size_t n = bytes.elements().size();
  const Text encoded = codec.EncodeBase64Byte(bytes);
  require(encoded.length() == 4 * ((n + 2) / 3), "encoding has 4 * ceil(n / 3) characters");
  if (n == 0) return;
  require(codec.decodeBase64Byte(encoded) == bytes, "decoding the encoding gives the bytes back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  // The first byte picks how the rest becomes a text: one unit per byte (ASCII-heavy, where the
  // alphabet lives) or the bytes as UTF-16 storage (any code unit).
  const Text text = data[0] & 1 ? varnok::fuzz::storageText(rest) : varnok::fuzz::unitPerByte(rest);

  varnok::Base64 codec;
  const ByteArray decoded = codec.decodeBase64Byte(text);
  if (decoded.isPresent()) {
    const std::size_t groups = (text.length() + 3) / 4;
    require(!decoded.elements().empty(), "a present result holds at least one byte");
    require(decoded.elements().size() <= 3 * groups, "at most three bytes per group");
    checkRoundTrip(codec, decoded);
  }
  checkRoundTrip(codec, ByteArray(std::vector<std::uint8_t>(rest.begin(), rest.end())));
  codec.decodeBase64String(text);
  codec.EncodeBase64String(text);
  return 0;
}
