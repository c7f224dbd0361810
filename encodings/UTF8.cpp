#include "encodings/UTF8.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "platform/AutomationError.h"
#include "platform/CodePage.h"
#include "platform/WrittenUnits.h"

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

constexpr bool isContinuationByte(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// How much of `bytes` cuts no character: all but the last byte that is no continuation byte among
// the last three and what follows it (a character that may go on in the next bytes); all of it
// when the last three are continuation bytes, which no character still open can take more of.
std::size_t uncutLength(std::span<const std::uint8_t> bytes) {
  for (std::size_t back = 1; back <= std::min(bytes.size(), std::size_t{3}); ++back) {
    if (!isContinuationByte(bytes[bytes.size() - back])) return bytes.size() - back;
  }
  return bytes.size();
}

}  // namespace

Text UTF8::EncodeUTF8(const Text& strUnicode) {
  const std::u16string& units = strUnicode.units();
  if (units.empty()) return Text();
  // At most 3 bytes per unit: a pair takes 4 for two units, a replaced lone half takes 3. The
  // bytes go straight into the storage of the result, so one buffer serves the whole call.
  const auto room = static_cast<std::size_t>(bufferSize(units.size(), 3, 1));
  std::size_t m = 0;
  std::u16string storage = unitsWrittenBy((room + 1) / 2, [&](char16_t* storageUnits, std::size_t) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(storageUnits);
    m = static_cast<std::size_t>(CodePage::toBytes(CodePage::kUtf8, units, std::span(bytes, room)));
    // An odd last byte shares its unit with a byte nothing wrote.
    if (m % 2 != 0) bytes[m] = 0;
    return (m + 1) / 2;
  });
  return Text::fromStorage(std::move(storage), m);
}

Text UTF8::Decode(const ByteArray& bUTF8) {
  const std::int32_t n = bUTF8.upperBound() + 1;
  if (n == 0) return Text();
  // At most one unit per byte, so n units are always room enough; the count is still limited as
  // if twice that room were asked for.
  bufferSize(static_cast<std::size_t>(n), 2, 0);
  return Text(unitsWrittenBy(static_cast<std::size_t>(n), [&](char16_t* units, std::size_t room) {
    return static_cast<std::size_t>(
        CodePage::fromBytes(CodePage::kUtf8, bUTF8.elements(), std::span(units, room)));
  }));
}

UTF8Pieces::UTF8Pieces(std::size_t totalBytes) {
  bufferSize(totalBytes, 2, 0);
  units_.reserve(totalBytes);  // at most one unit per byte; pages are touched only as units come
}

void UTF8Pieces::add(std::span<const std::uint8_t> piece) {
  if (!held_.empty()) {
    // The held start of a character takes the continuation bytes that open the piece, at most
    // three: after them the piece's next byte starts a subpart of its own, whatever it is.
    std::size_t taken = 0;
    while (taken < std::min(piece.size(), std::size_t{3}) && isContinuationByte(piece[taken])) ++taken;
    held_.insert(held_.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(taken));
    piece = piece.subspan(taken);
    const std::size_t uncut = piece.empty() ? uncutLength(held_) : held_.size();
    decode(std::span(held_).first(uncut));
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(uncut));
  }
  const std::size_t uncut = uncutLength(piece);
  decode(piece.first(uncut));
  held_.insert(held_.end(), piece.begin() + static_cast<std::ptrdiff_t>(uncut), piece.end());
}

Text UTF8Pieces::finish() {
  decode(held_);
  held_.clear();
  return Text(std::move(units_));
}

void UTF8Pieces::decode(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  const std::size_t start = units_.size();
  units_.resize(start + bytes.size());
  const std::int32_t written =
      CodePage::fromBytes(CodePage::kUtf8, bytes, std::span(units_).subspan(start));
  units_.resize(start + static_cast<std::size_t>(written));
}

Text UTF8::DecodeUTF8(const Text& strUTF8) {
  return Decode(ByteArray(strUTF8.storageBytes()));
}

}  // namespace varnok
