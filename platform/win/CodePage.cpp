// Code pages over the platform's own converters, WideCharToMultiByte and MultiByteToWideChar.
//
// The active ANSI code page is the system's (GetACP) until a host chooses another one for the
// process. Conversions to a code page other than UTF-8 ask for no best-fit mapping, so that a
// character the code page lacks becomes its default character instead of a look-alike.
#include "platform/CodePage.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <limits>

namespace varnok::CodePage {
namespace {

// 0 stands for the system's active ANSI code page.
std::atomic<std::uint32_t> chosenCodePage{0};

constexpr std::size_t kMaxCount = std::numeric_limits<int>::max();

// Best-fit mapping can only be turned off for the ordinary Windows code pages; UTF-7, UTF-8 and
// the ISO-2022 and similar encodings refuse the flag.
int roomOf(std::size_t size) { return static_cast<int>(std::min(size, kMaxCount)); }

DWORD toBytesFlags(std::uint32_t codePage) {
  const bool stateful = codePage == 42 || (codePage >= 50220 && codePage <= 50229) ||
                        codePage == 52936 || codePage == 54936 || codePage >= 57002;
  return stateful ? 0 : WC_NO_BEST_FIT_CHARS;
}

const wchar_t* wideOf(std::u16string_view units) {
  return reinterpret_cast<const wchar_t*>(units.data());
}

// The converters write as much as fits when a destination is too small for a character that
// they split (a surrogate pair, for one); asking for the size first keeps the all-or-nothing
// result the callers rely on.
int convertToBytes(std::uint32_t codePage, std::u16string_view units, char* destination, int room) {
  return WideCharToMultiByte(codePage, toBytesFlags(codePage), wideOf(units),
                             static_cast<int>(units.size()), destination, room, nullptr, nullptr);
}

int convertFromBytes(std::uint32_t codePage, std::span<const std::uint8_t> bytes,
                     char16_t* destination, int room) {
  return MultiByteToWideChar(codePage, 0, reinterpret_cast<const char*>(bytes.data()),
                             static_cast<int>(bytes.size()),
                             reinterpret_cast<wchar_t*>(destination), room);
}

}  // namespace

bool setActive(std::uint32_t codePage) {
  if (isUnicodeOnlyCodePage(codePage) || !IsValidCodePage(codePage)) return false;
  chosenCodePage.store(codePage);
  return true;
}

std::uint32_t active() {
  const std::uint32_t chosen = chosenCodePage.load();
  return chosen != 0 ? chosen : GetACP();
}

std::int32_t toBytes(std::uint32_t codePage, std::u16string_view units,
                     std::span<std::uint8_t> destination) {
  if (units.empty() || units.size() > kMaxCount || destination.empty()) return 0;
  const int needed = convertToBytes(codePage, units, nullptr, 0);
  if (needed <= 0 || static_cast<std::size_t>(needed) > destination.size()) return 0;
  return convertToBytes(codePage, units, reinterpret_cast<char*>(destination.data()),
                        roomOf(destination.size()));
}

std::int32_t fromBytes(std::uint32_t codePage, std::span<const std::uint8_t> bytes,
                       std::span<char16_t> destination) {
  if (bytes.empty() || bytes.size() > kMaxCount || destination.empty()) return 0;
  const int needed = convertFromBytes(codePage, bytes, nullptr, 0);
  if (needed <= 0 || static_cast<std::size_t>(needed) > destination.size()) return 0;
  return convertFromBytes(codePage, bytes, destination.data(), roomOf(destination.size()));
}

std::vector<std::uint8_t> toBytes(std::uint32_t codePage, std::u16string_view units) {
  if (units.empty() || units.size() > kMaxCount) return {};
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(
      std::max(convertToBytes(codePage, units, nullptr, 0), 0)));
  if (bytes.empty()) return bytes;
  const int written = convertToBytes(codePage, units, reinterpret_cast<char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(std::max(written, 0)));
  return bytes;
}

std::u16string fromBytes(std::uint32_t codePage, std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > kMaxCount) return {};
  std::u16string units(
      static_cast<std::size_t>(std::max(convertFromBytes(codePage, bytes, nullptr, 0), 0)), u'\0');
  if (units.empty()) return units;
  const int written =
      convertFromBytes(codePage, bytes, units.data(), static_cast<int>(units.size()));
  units.resize(static_cast<std::size_t>(std::max(written, 0)));
  return units;
}

std::vector<std::uint8_t> toAnsiBytes(const Text& text) { return toBytes(active(), text.units()); }

Text fromAnsiBytes(std::span<const std::uint8_t> bytes) { return Text(fromBytes(active(), bytes)); }

}  // namespace varnok::CodePage
