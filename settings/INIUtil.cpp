#include "settings/INIUtil.h"

#include <array>
#include <span>
#include <string>

#include "platform/AnsiCharacters.h"
#include "platform/AutomationError.h"
#include "platform/CodePage.h"
#include "platform/ProfileFile.h"

namespace varnok {
namespace {

// The value buffer of GetIniS: 143 bytes of value and the ending NUL.
constexpr std::uint32_t kValueBufferSize = 144;

// What a name or value must not hold. The file is lines of text, so a line break would end the
// line early and start one of the caller's making; a NUL would cut the text short at the
// platform, so that another name than the one checked is used; "=" ends a key and "]" a section
// header, and a key line that opens with "[" reads as a header. The check is on the characters,
// not on the ANSI bytes: the trail byte of a double-byte character may be "[" or "]" and the
// platform reads it as part of its character, never as one of these.
constexpr std::u16string_view kLineCharacters = std::u16string_view(u"\0\r\n", 3);

bool holdsAnyOf(const Text& text, std::u16string_view characters) {
  return text.units().find_first_of(characters) != std::u16string::npos;
}

// Raises "Invalid procedure call or argument" when `refused` holds: the call then goes no
// further, and the file is never touched.
void refuseIf(bool refused) {
  if (refused) throw PlatformError::raise(PlatformError::kInvalidProcedureCall);
}

void checkSection(const Text& section) {
  refuseIf(holdsAnyOf(section, kLineCharacters) || holdsAnyOf(section, u"]"));
}

// The platform trims the spaces around a key, so a key that opens with "[" after them would too
// start a line with "[".
void checkKey(const Text& key) {
  const std::size_t first = key.units().find_first_not_of(u' ');
  refuseIf(holdsAnyOf(key, kLineCharacters) || holdsAnyOf(key, u"=") ||
           (first != std::u16string::npos && key.units()[first] == u'['));
}

// A value may hold any character but those that end or cut a line.
void checkValue(const Text& value) { refuseIf(holdsAnyOf(value, kLineCharacters)); }

// A file name may hold any character the system allows in one but NUL, which would end it early.
void checkFileName(const Text& name) { refuseIf(holdsAnyOf(name, std::u16string_view(u"\0", 1))); }

// A text as NUL-ended ANSI bytes for the profile calls; the checks above keep a NUL out of it.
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
  const Text name = textOfVariant(AppProFileName(Variant(iniFileName_)));
  checkFileName(name);
  return ansiString(name);
}

Variant INIUtil::AppProFileName(const Variant& iniFileName) { return iniFileName; }

// A name that cannot be written cannot be in the file either, so a read of it refuses as a write
// does, rather than answering with a default it could not store.
Text INIUtil::GetIniS(const Text& SectionName, const Text& KeyWord, const Text& DefString) {
  checkSection(SectionName);
  checkKey(KeyWord);
  checkValue(DefString);
  const std::string fileName = fileNameBytes();
  const std::string section = ansiString(SectionName);
  const std::string key = ansiString(KeyWord);
  // The platform gets "" as its default so that a missing key and an empty value both count 0.
  std::array<char, kValueBufferSize> buffer{};
  const std::uint32_t count = ProfileFile::readProfileString(
      section.c_str(), key.c_str(), "", buffer.data(), kValueBufferSize, fileName.c_str());
  if (count > 0) {
    const std::string_view value(buffer.data());  // up to the first NUL
    return textOfAnsiBytes({reinterpret_cast<const std::uint8_t*>(value.data()), value.size()});
  }
  const std::string defaultValue = ansiString(DefString);
  // A read never waits on another's lock: the default is written back only when the file is free.
  ProfileFile::writeProfileString(section.c_str(), key.c_str(), defaultValue.c_str(),
                                  fileNameBytes().c_str(), ProfileFile::LockWait::None);
  return textOfAnsiBytes(
      {reinterpret_cast<const std::uint8_t*>(defaultValue.data()), defaultValue.size()});
}

void INIUtil::SetIniS(const Text& SectionName, const Text& KeyWord, const Text& ValStr) {
  checkSection(SectionName);
  checkKey(KeyWord);
  checkValue(ValStr);
  ProfileFile::writeProfileString(ansiString(SectionName).c_str(), ansiString(KeyWord).c_str(),
                                  ansiString(ValStr).c_str(), fileNameBytes().c_str());
}

void INIUtil::DelIniKey(const Text& SectionName, const Text& KeyWord) {
  checkSection(SectionName);
  checkKey(KeyWord);
  ProfileFile::writeProfileString(ansiString(SectionName).c_str(), ansiString(KeyWord).c_str(),
                                  nullptr, fileNameBytes().c_str());
}

void INIUtil::DelIniSec(const Text& SectionName) {
  checkSection(SectionName);
  ProfileFile::writeProfileString(ansiString(SectionName).c_str(), nullptr, "",
                                  fileNameBytes().c_str());
}

}  // namespace varnok
