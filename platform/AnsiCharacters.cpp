// Character boundaries in ANSI bytes; the layout of each code page comes from the platform once
// and is shared by all threads, read without a lock. Each call reads the active code page once
// and walks all of its bytes by that page's layout.
#include "platform/AnsiCharacters.h"

#include <memory>

#include "platform/CodePage.h"
#include "platform/CodePageLayout.h"
#include "platform/TablePerCodePage.h"

namespace varnok::AnsiCharacters {
namespace {

using Kind = CodePageLayout::Kind;

constinit TablePerCodePage<CodePageLayout> layouts;

std::unique_ptr<CodePageLayout> buildLayout(std::uint32_t codePage) {
  return std::make_unique<CodePageLayout>(
      codePage == CodePage::kUtf8 ? CodePageLayout{Kind::Utf8, {}} : layoutOf(codePage));
}

const CodePageLayout& sharedLayout(std::uint32_t codePage) {
  return *layouts.find(codePage, buildLayout);
}

// Callers ask once per character, so each thread remembers the layout it used last.
const CodePageLayout& activeLayout() {
  thread_local std::uint32_t lastCodePage = 0;
  thread_local const CodePageLayout* lastLayout = nullptr;
  const std::uint32_t codePage = CodePage::active();
  if (lastLayout == nullptr || codePage != lastCodePage) {
    lastLayout = &sharedLayout(codePage);
    lastCodePage = codePage;
  }
  return *lastLayout;
}

bool isDoubleByteTrail(std::uint8_t byte) { return byte >= 0x40 && byte != 0x7F && byte != 0xFF; }

std::size_t doubleByteLength(const CodePageLayout& layout, std::span<const std::uint8_t> bytes) {
  if (!layout.leadByte[bytes[0]]) return 1;
  if (bytes.size() < 2) return 2;
  return isDoubleByteTrail(bytes[1]) ? 2 : 1;
}

std::size_t utf8ExpectedLength(std::uint8_t firstByte) {
  if (firstByte >= 0xF0 && firstByte <= 0xF4) return 4;
  if (firstByte >= 0xE0 && firstByte <= 0xEF) return 3;
  if (firstByte >= 0xC2 && firstByte <= 0xDF) return 2;
  return 1;
}

std::size_t utf8Length(std::span<const std::uint8_t> bytes) {
  const std::size_t expected = utf8ExpectedLength(bytes[0]);
  for (std::size_t i = 1; i < expected; ++i) {
    if (i == bytes.size()) return expected;
    if ((bytes[i] & 0xC0) != 0x80) return 1;
  }
  return expected;
}

std::size_t lengthIn(const CodePageLayout& layout, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return 0;
  switch (layout.kind) {
    case Kind::DoubleByte: return doubleByteLength(layout, bytes);
    case Kind::Utf8: return utf8Length(bytes);
    case Kind::SingleByte: break;
  }
  return 1;
}

}  // namespace

std::size_t characterLength(std::span<const std::uint8_t> bytes) {
  return lengthIn(activeLayout(), bytes);
}

std::size_t wholeCharactersLength(std::span<const std::uint8_t> bytes) {
  const CodePageLayout& layout = activeLayout();
  std::size_t position = 0;
  while (position < bytes.size()) {
    const std::size_t next = position + lengthIn(layout, bytes.subspan(position));
    if (next > bytes.size()) break;
    position = next;
  }
  return position;
}

}  // namespace varnok::AnsiCharacters
