#include "settings/INIUtil.h"

#include <array>
#include <span>
#include <string>

#include "platform/AnsiCharacters.h"
#include "platform/CodePage.h"
#include "platform/ProfileFile.h"

namespace varnok {
namespace {

// The value buffer of GetIniS: 143 bytes of value and the ending NUL.
constexpr std::uint32_t kValueBufferSize = 144;

// A text as NUL-ended ANSI bytes for the profile calls. A U+0000 inside the text ends the string
// there, as it does for any single-byte string handed to the platform.
std::string ansiString(const Text& text) {
  const std::vector<std::uint8_t> bytes = CodePage::toAnsiBytes(text);
  return {bytes.begin(), bytes.end()};
}

Text textOfAnsiBytes(std::span<const std::uint8_t> bytes) {
  return CodePage::fromAnsiBytes(bytes.first(AnsiCharacters::wholeCharactersLength(bytes)));
}

Text textOfVariant(const Variant& value) {
  return value.holds<Text>() ? value.get<Text>() : Text();
}

}  // namespace

std::string INIUtil::fileNameBytes() {
  return ansiString(textOfVariant(AppProFileName(Variant(iniFileName_))));
}

Variant INIUtil::AppProFileName(const Variant& iniFileName) { return iniFileName; }

Text INIUtil::GetIniS(const Text& SectionName, const Text& KeyWord, const Text& DefString) {
  const std::string section = ansiString(SectionName);
  const std::string key = ansiString(KeyWord);
  // The platform gets "" as its default so that a missing key and an empty value both count 0.
  std::array<char, kValueBufferSize> buffer{};
  const std::uint32_t count = ProfileFile::readProfileString(
      section.c_str(), key.c_str(), "", buffer.data(), kValueBufferSize, fileNameBytes().c_str());
  if (count > 0) {
    const std::string_view value(buffer.data());  // up to the first NUL
    return textOfAnsiBytes({reinterpret_cast<const std::uint8_t*>(value.data()), value.size()});
  }
  const std::string defaultValue = ansiString(DefString);
  ProfileFile::writeProfileString(section.c_str(), key.c_str(), defaultValue.c_str(),
                                  fileNameBytes().c_str());
  return textOfAnsiBytes(
      {reinterpret_cast<const std::uint8_t*>(defaultValue.data()), defaultValue.size()});
}

void INIUtil::SetIniS(const Text& SectionName, const Text& KeyWord, const Text& ValStr) {
  ProfileFile::writeProfileString(ansiString(SectionName).c_str(), ansiString(KeyWord).c_str(),
                                  ansiString(ValStr).c_str(), fileNameBytes().c_str());
}

void INIUtil::DelIniKey(const Text& SectionName, const Text& KeyWord) {
  ProfileFile::writeProfileString(ansiString(SectionName).c_str(), ansiString(KeyWord).c_str(),
                                  nullptr, fileNameBytes().c_str());
}

void INIUtil::DelIniSec(const Text& SectionName) {
  ProfileFile::writeProfileString(ansiString(SectionName).c_str(), nullptr, "",
                                  fileNameBytes().c_str());
}

}  // namespace varnok
