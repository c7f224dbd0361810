#include "encodings/UTF8.h"

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "platform/AutomationError.h"
#include "platform/CodePage.h"

namespace varnok {
namespace {

// The converter's room as a signed 32-bit count: `perElement` times the source length plus
// `extra`; a count past that range overflows.
std::int32_t bufferSize(std::size_t sourceLength, std::int64_t perElement, std::int64_t extra) {
  const std::int64_t size = static_cast<std::int64_t>(sourceLength) * perElement + extra;
  if (size > std::numeric_limits<std::int32_t>::max()) {
    throw PlatformError::raise(PlatformError::kOverflow);
  }
  return static_cast<std::int32_t>(size);
}

}  // namespace

Text UTF8::EncodeUTF8(const Text& strUnicode) {
  const std::u16string& units = strUnicode.units();
  if (units.empty()) return Text();
  // At most 3 bytes per unit: a pair takes 4 for two units, a replaced lone half takes 3. The
  // bytes go straight into the storage of the result, so one buffer serves the whole call.
  const auto room = static_cast<std::size_t>(bufferSize(units.size(), 3, 1));
  std::u16string storage((room + 1) / 2, u'\0');
  const std::span<std::uint8_t> buffer(reinterpret_cast<std::uint8_t*>(storage.data()), room);
  const std::int32_t m = CodePage::toBytes(CodePage::kUtf8, units, buffer);
  return Text::fromStorage(std::move(storage), static_cast<std::size_t>(m));
}

Text UTF8::Decode(const ByteArray& bUTF8) {
  const std::int32_t n = bUTF8.upperBound() + 1;
  if (n == 0) return Text();
  // At most one unit per byte, so n units are always room enough; the count is still limited as
  // if twice that room were asked for.
  bufferSize(static_cast<std::size_t>(n), 2, 0);
  std::u16string buffer(static_cast<std::size_t>(n), u'\0');
  const std::int32_t u = CodePage::fromBytes(CodePage::kUtf8, bUTF8.elements(), buffer);
  buffer.resize(static_cast<std::size_t>(u));
  return Text(std::move(buffer));
}

Text UTF8::DecodeUTF8(const Text& strUTF8) {
  return Decode(ByteArray(strUTF8.storageBytes()));
}

}  // namespace varnok
