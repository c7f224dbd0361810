// Code-page conversions over ICU.
//
// Single-byte code pages are turned into two lookup tables the first time they are used, so the
// common case (1252) converts with one table read per character; the tables never change once
// built and are read without a lock (platform/TablePerCodePage.h). Multi-byte code pages go through
// an ICU converter kept per thread, since converters are not safe to share.
//
// Each conversion reads the active code page once and converts the whole input through it: when
// another thread changes the active code page meanwhile, a conversion gives the result of the old
// code page or of the new one, never a mix. Conversions to and
// from UTF-8 into a caller's destination take the fastest path of Utf8Conversion.
#include "platform/CodePage.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "platform/TablePerCodePage.h"
#include "platform/WrittenUnits.h"
#include "platform/posix/AsciiRuns.h"
#include "platform/posix/IcuConverters.h"
#include "platform/posix/Utf8Conversion.h"

namespace varnok::CodePage {
namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr std::uint8_t kDefaultChar = '?';

std::atomic<std::uint32_t> activeCodePage{1252};

std::string icuName(std::uint32_t codePage) {
  if (codePage == kUtf8) return "UTF-8";
  return "windows-" + std::to_string(codePage);
}

using ConverterPtr = IcuConverters::Converter;

ConverterPtr openConverter(std::uint32_t codePage) {
  UErrorCode status = U_ZERO_ERROR;
  ConverterPtr converter = IcuConverters::open(icuName(codePage).c_str(), status);
  if (U_FAILURE(status)) return nullptr;
  if (codePage != kUtf8) {
    status = U_ZERO_ERROR;
    const char substitute = static_cast<char>(kDefaultChar);
    ucnv_setSubstChars(converter.get(), &substitute, 1, &status);
  }
  return converter;
}

// The converter of `codePage` for this thread, or null when ICU does not know the code page.
UConverter* threadConverter(std::uint32_t codePage) {
  thread_local std::map<std::uint32_t, ConverterPtr> converters;
  auto found = converters.find(codePage);
  if (found == converters.end()) {
    found = converters.emplace(codePage, openConverter(codePage)).first;
  }
  return found->second.get();
}

// Tables of a single-byte code page: byte -> unit and unit -> byte (0x100 = not representable).
struct SingleByteTables {
  std::array<char16_t, 256> toUnit{};
  std::array<std::uint16_t, 65536> toByte{};
  // Every ASCII character is its own byte both ways (most code pages, not the EBCDIC ones), so
  // that runs of ASCII are copied without the tables.
  bool asciiIsItself = false;
};

std::unique_ptr<SingleByteTables> buildSingleByteTables(std::uint32_t codePage) {
  ConverterPtr converter = openConverter(codePage);
  if (!converter || ucnv_getMaxCharSize(converter.get()) != 1) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                      &status);
  auto tables = std::make_unique<SingleByteTables>();
  tables->toByte.fill(0x100);
  for (unsigned byte = 0; byte < 256; ++byte) {
    const char source = static_cast<char>(byte);
    UChar unit = 0;
    status = U_ZERO_ERROR;
    ucnv_reset(converter.get());
    const std::int32_t count = ucnv_toUChars(converter.get(), &unit, 1, &source, 1, &status);
    const bool defined = U_SUCCESS(status) && count == 1;
    // Windows-1252 leaves five bytes undefined; the platform maps them to the C1 controls.
    const bool windowsHole = codePage == 1252 && byte >= 0x80 && byte < 0xA0;
    if (defined) {
      tables->toUnit[byte] = unit;
    } else if (windowsHole) {
      tables->toUnit[byte] = static_cast<char16_t>(byte);
    } else {
      tables->toUnit[byte] = kReplacement;
      continue;
    }
    if (tables->toByte[tables->toUnit[byte]] == 0x100) {
      tables->toByte[tables->toUnit[byte]] = static_cast<std::uint16_t>(byte);
    }
  }
  tables->asciiIsItself = true;
  for (char16_t c = 0; c < 0x80; ++c) {
    if (tables->toUnit[c] != c || tables->toByte[c] != c) tables->asciiIsItself = false;
  }
  return tables;
}

constinit TablePerCodePage<SingleByteTables> singleByteCodePages;

// The tables of a single-byte code page, shared by all threads; null for other code pages.
const SingleByteTables* singleByteTables(std::uint32_t codePage) {
  return singleByteCodePages.find(codePage, buildSingleByteTables);
}

// The bytes of `units` (as many as units) into `bytes`.
void encodeSingleByte(const SingleByteTables& tables, std::u16string_view units,
                      std::uint8_t* bytes) {
  std::size_t i =
      tables.asciiIsItself ? AsciiRuns::copyAsciiUnits(units.data(), bytes, units.size()) : 0;
  for (; i < units.size(); ++i) {
    const std::uint16_t mapped = tables.toByte[units[i]];
    bytes[i] = mapped == 0x100 ? kDefaultChar : static_cast<std::uint8_t>(mapped);
  }
}

// The units of `bytes` (as many as bytes) into `units`.
void decodeSingleByte(const SingleByteTables& tables, std::span<const std::uint8_t> bytes,
                      char16_t* units) {
  std::size_t i =
      tables.asciiIsItself ? AsciiRuns::copyAsciiBytes(bytes.data(), units, bytes.size()) : 0;
  for (; i < bytes.size(); ++i) units[i] = tables.toUnit[bytes[i]];
}

bool isKnown(std::uint32_t codePage) { return threadConverter(codePage) != nullptr; }

constexpr std::size_t kMaxCount = std::numeric_limits<std::int32_t>::max();

// Copies a converted result into the caller's destination: its count, or 0 when it does not fit.
template <typename Element>
std::int32_t copyInto(std::span<const Element> result, std::span<Element> destination) {
  if (result.size() > destination.size()) return 0;
  std::copy(result.begin(), result.end(), destination.begin());
  return static_cast<std::int32_t>(result.size());
}

}  // namespace

bool setActive(std::uint32_t codePage) {
  if (isUnicodeOnlyCodePage(codePage) || !isKnown(codePage)) return false;
  activeCodePage.store(codePage);
  return true;
}

std::uint32_t active() { return activeCodePage.load(); }

std::vector<std::uint8_t> toBytes(std::uint32_t codePage, std::u16string_view units) {
  if (units.empty()) return {};
  // UTF-8 through the library's own converter, which gives ICU's bytes (ill-formed text
  // included) at a fraction of the cost: at most three bytes a unit.
  if (codePage == kUtf8 && units.size() <= kMaxCount / 3) {
    std::vector<std::uint8_t> bytes(units.size() * 3);
    bytes.resize(static_cast<std::size_t>(toBytes(kUtf8, units, std::span(bytes))));
    return bytes;
  }
  if (codePage != kUtf8) {
    if (const SingleByteTables* tables = singleByteTables(codePage)) {
      std::vector<std::uint8_t> bytes(units.size());
      encodeSingleByte(*tables, units, bytes.data());
      return bytes;
    }
  }
  UConverter* converter = threadConverter(codePage);
  if (converter == nullptr) converter = threadConverter(1252);
  ucnv_resetFromUnicode(converter);
  const std::size_t capacity = units.size() * static_cast<std::size_t>(ucnv_getMaxCharSize(converter)) + 1;
  std::vector<std::uint8_t> bytes(capacity);
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t count = ucnv_fromUChars(
      converter, reinterpret_cast<char*>(bytes.data()), static_cast<std::int32_t>(capacity),
      units.data(), static_cast<std::int32_t>(units.size()), &status);
  bytes.resize(U_SUCCESS(status) ? static_cast<std::size_t>(count) : 0);
  return bytes;
}

std::u16string fromBytes(std::uint32_t codePage, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  // As toBytes: at most one unit a byte.
  if (codePage == kUtf8 && bytes.size() <= kMaxCount) {
    return unitsWrittenBy(bytes.size(), [&](char16_t* units, std::size_t room) {
      return static_cast<std::size_t>(fromBytes(kUtf8, bytes, std::span(units, room)));
    });
  }
  if (codePage != kUtf8) {
    if (const SingleByteTables* tables = singleByteTables(codePage)) {
      return unitsWrittenBy(bytes.size(), [&](char16_t* units, std::size_t room) {
        decodeSingleByte(*tables, bytes, units);
        return room;
      });
    }
  }
  UConverter* converter = threadConverter(codePage);
  if (converter == nullptr) converter = threadConverter(1252);
  ucnv_resetToUnicode(converter);
  // Every byte yields at most one code unit, except 4-byte UTF-8 forms, which take two units
  // for four bytes; so the byte count plus one is always room enough.
  std::u16string units(bytes.size() + 1, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t count = ucnv_toUChars(
      converter, units.data(), static_cast<std::int32_t>(units.size()),
      reinterpret_cast<const char*>(bytes.data()), static_cast<std::int32_t>(bytes.size()),
      &status);
  units.resize(U_SUCCESS(status) ? static_cast<std::size_t>(count) : 0);
  return units;
}

std::int32_t toBytes(std::uint32_t codePage, std::u16string_view units,
                     std::span<std::uint8_t> destination) {
  if (units.empty() || units.size() > kMaxCount) return 0;
  if (codePage == kUtf8) {
    return Utf8Conversion::fromUnits(Processor::fastestInstructionSet(), units, destination);
  }
  // One byte per unit, straight into the destination.
  if (const SingleByteTables* tables = singleByteTables(codePage)) {
    if (units.size() > destination.size()) return 0;
    encodeSingleByte(*tables, units, destination.data());
    return static_cast<std::int32_t>(units.size());
  }
  const std::vector<std::uint8_t> bytes = toBytes(codePage, units);
  return copyInto<std::uint8_t>(bytes, destination);
}

std::int32_t fromBytes(std::uint32_t codePage, std::span<const std::uint8_t> bytes,
                       std::span<char16_t> destination) {
  if (bytes.empty() || bytes.size() > kMaxCount) return 0;
  if (codePage == kUtf8) {
    return Utf8Conversion::toUnits(Processor::fastestInstructionSet(), bytes, destination);
  }
  if (const SingleByteTables* tables = singleByteTables(codePage)) {
    if (bytes.size() > destination.size()) return 0;
    decodeSingleByte(*tables, bytes, destination.data());
    return static_cast<std::int32_t>(bytes.size());
  }
  const std::u16string units = fromBytes(codePage, bytes);
  return copyInto<char16_t>(units, destination);
}

std::vector<std::uint8_t> toAnsiBytes(const Text& text) { return toBytes(active(), text.units()); }

Text fromAnsiBytes(std::span<const std::uint8_t> bytes) { return Text(fromBytes(active(), bytes)); }

}  // namespace varnok::CodePage
