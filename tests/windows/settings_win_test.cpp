// INIUtil over the platform's profile functions and LogTools over its files, on Windows.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/AutomationError.h"
#include "platform/CodePage.h"
#include "platform/ModuleDirectory.h"
#include "platform/ProfileFile.h"
#include "settings/INIUtil.h"
#include "settings/LogTools.h"
#include "tests/CaseName.h"
#include "tests/LogLineCases.h"
#include "tests/ProfileCases.h"
#include "tests/ScratchDirectory.h"
#include "tests/TestSupport.h"

namespace varnok {
namespace {

using test::readFileBytes;
using test::ScratchDirectory;
using test::writeFileBytes;

// Whether this program runs under Wine, which shows itself by an export of its ntdll.
bool underWine() {
  // GetModuleHandleA takes no reference, so there is nothing to release; ntdll is already mapped
  // into every Windows process.
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Why a shared case is left out here, or empty when it runs: the platform does not decide it as
// the case file says (the reason stands beside the case in the file).
std::string reasonToLeaveOut(test::WindowsScope scope) {
  // Syntax cases are skipped on Windows and Wine alike, while NotWine cases are skipped only once
  // underWine confirms Wine. Any other scope falls through to the empty string, which the callers
  // read as "run".
  if (scope == test::WindowsScope::Syntax) {
    return "the platform's own INI syntax and file layout decide this case";
  }
  if (scope == test::WindowsScope::NotWine && underWine()) {
    return "Wine's profile functions differ from the platform's in this case";
  }
  return {};
}

class ProfileReadWinTest : public testing::TestWithParam<test::ProfileReadCase> {};

TEST_P(ProfileReadWinTest, FindsValueLikeTheLinuxLayer) {
  const test::ProfileReadCase& c = GetParam();
  if (const std::string reason = reasonToLeaveOut(c.windows); !reason.empty()) {
    // GTEST_SKIP returns from the function it stands in, so it has to be in the test body; inside
    // a helper it would end only the helper.
    GTEST_SKIP() << reason;
  }
  ScratchDirectory directory;
  const std::string file = directory / "settings.ini";
  writeFileBytes(file, readFileBytes(test::iniDataPath(c.fixture)));
  // The array is larger than the 144 passed as the size, and filled with '#', so the check of
  // buffer[count] passes only if the call itself wrote the terminator. A zeroed buffer would hide
  // a missing one.
  std::array<char, 256> buffer;
  buffer.fill('#');
  const std::uint32_t count = ProfileFile::readProfileString(
      c.section.c_str(), c.key.c_str(), "<default>", buffer.data(), 144, file.c_str());
  // The string is built from the returned count, not up to the terminator, so a wrong count fails
  // here too. A case without an expected value must give the default, with count 9 for
  // "<default>".
  EXPECT_EQ(std::string(buffer.data(), count), c.expected.value_or("<default>"));
  EXPECT_EQ(buffer[count], '\0');
}

INSTANTIATE_TEST_SUITE_P(Golden, ProfileReadWinTest, testing::ValuesIn(test::profileReadCases()));

class ProfileWriteWinTest : public testing::TestWithParam<test::ProfileWriteCase> {};

TEST_P(ProfileWriteWinTest, WritesLikeTheLinuxLayer) {
  const test::ProfileWriteCase& c = GetParam();
  if (const std::string reason = reasonToLeaveOut(c.windows); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  ScratchDirectory directory;
  const std::string file = directory / "settings.ini";
  // Cases without a file before start from an empty path, so the write itself has to create the
  // file.
  if (c.fileBefore) writeFileBytes(file, readFileBytes(test::iniDataPath(c.scenario + ".ini")));
  EXPECT_TRUE(ProfileFile::writeProfileString(c.section.c_str(), c.keyArgument(),
                                              c.valueArgument(), file.c_str()));
  // The platform may hold writes in a cache: all null arguments write it out.
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, file.c_str());
  // Fatal on purpose: the comparison below needs a file to read. It compares raw bytes, so line
  // endings and blank lines count.
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(readFileBytes(file), readFileBytes(test::iniDataPath(c.scenario + ".expected.ini")));
}

INSTANTIATE_TEST_SUITE_P(
    Golden, ProfileWriteWinTest, testing::ValuesIn(test::profileWriteCases()),
    [](const testing::TestParamInfo<test::ProfileWriteCase>& param) {
      // The scenario names both the fixture files and the test, so it must be unique and hold only
      // characters GoogleTest accepts in a test name.
      return param.param.scenario;
    });

// The keys of a section as the platform lists them, each followed by "|".
std::string keysOf(const std::string& file, const char* section) {
  std::array<char, 4096> buffer{};
  // A null key asks for the names of all keys in the section, each ended by a null, with one more
  // null after the last.
  const DWORD count = GetPrivateProfileStringA(section, nullptr, "", buffer.data(),
                                               static_cast<DWORD>(buffer.size()), file.c_str());
  std::string keys;
  // For "Name\0Keep\0\0" the pointer steps 5 bytes to "Keep", then 5 more to the empty string that
  // ends the loop, giving "Name|Keep|". A missing or empty section stops at once and gives "".
  for (const char* key = buffer.data(); key < buffer.data() + count && *key != '\0';
       key += std::strlen(key) + 1) {
    keys += std::string(key) + "|";
  }
  return keys;
}

class INIUtilWinTest : public testing::Test {
 protected:
  INIUtilWinTest() { ini.put_iniFileName(Text::fromUtf8(file)); }
  // Runs before the members are destroyed, so a file that a test made read-only can be deleted
  // again while its directory is still there. If no file exists the call fails, and the result is
  // ignored.
  ~INIUtilWinTest() override { SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL); }

  // Declaration order matters: file is built from directory, and the constructor body then hands
  // file to ini.
  ScratchDirectory directory;
  std::string file = directory / "settings.ini";
  INIUtil ini;
};

// The second read passes another default and still gets "dflt", which shows that the first read
// stored its default in the file.
TEST_F(INIUtilWinTest, ReadingAMissingKeySeedsTheFileWithTheDefault) {
  EXPECT_EQ(ini.GetIniS(u"Main", u"Name", u"dflt"), Text(u"dflt"));
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(ini.GetIniS(u"Main", u"Name", u"other"), Text(u"dflt"));
  EXPECT_EQ(keysOf(file, "Main"), "Name|");
}

// The first read finds "Name=" empty, returns its default and writes it over the empty value; the
// second read then finds "dflt". The neighbouring key x keeps its value.
TEST_F(INIUtilWinTest, EmptyValueReadsAsMissingAndIsOverwritten) {
  writeFileBytes(file, "[Main]\r\nName=\r\nx=1\r\n");
  EXPECT_EQ(ini.GetIniS(u"Main", u"Name", u"dflt"), Text(u"dflt"));
  EXPECT_EQ(ini.GetIniS(u"Main", u"Name", u"other"), Text(u"dflt"));
  EXPECT_EQ(ini.GetIniS(u"Main", u"x", u"other"), Text(u"1"));
}

TEST_F(INIUtilWinTest, EmptyDefaultLeavesTheKeyPresent) {
  EXPECT_EQ(ini.GetIniS(u"Main", u"Name", u""), Text());
  EXPECT_EQ(keysOf(file, "Main"), "Name|");
}

// The value is 148 bytes long: 142 of 'a', then "Zbcdef". The Z is byte 143, the last one
// returned, so a limit off by one in either direction changes the end of the result. Only reading
// shortens the value, as the direct platform call with a larger buffer shows.
TEST_F(INIUtilWinTest, LongValuesComeBackAsTheirFirst143Bytes) {
  const std::string value = std::string(142, 'a') + "Zbcdef";
  ini.SetIniS(u"Main", u"Name", Text::fromUtf8(value));
  EXPECT_EQ(ini.GetIniS(u"Main", u"Name", u"dflt"), Text::fromUtf8(value.substr(0, 143)));
  std::array<char, 256> buffer{};
  GetPrivateProfileStringA("Main", "Name", "", buffer.data(), 256, file.c_str());
  EXPECT_EQ(std::string(buffer.data()), value) << "the file keeps the whole value";
}

TEST_F(INIUtilWinTest, ValuesTravelAsAnsiBytes) {
  EXPECT_EQ(ini.GetIniS(u"Main", u"Name", u"caf\u00e9 \u4e2d"),
            CodePage::fromAnsiBytes(CodePage::toAnsiBytes(Text(u"caf\u00e9 \u4e2d"))));
  ini.SetIniS(u"Main", u"Other", u"\u00e9t\u00e9");
  EXPECT_EQ(ini.GetIniS(u"Main", u"Other", u""),
            CodePage::fromAnsiBytes(CodePage::toAnsiBytes(Text(u"\u00e9t\u00e9"))));
}

// To the profile functions an empty value and a null one differ: null would delete the key. The
// key therefore stays listed, though GetIniS treats it as missing and returns the default.
TEST_F(INIUtilWinTest, SetIniSWithAnEmptyValueKeepsTheKey) {
  ini.SetIniS(u"Main", u"Name", u"value");
  ini.SetIniS(u"Main", u"Name", u"");
  EXPECT_EQ(keysOf(file, "Main"), "Name|");
  EXPECT_EQ(ini.GetIniS(u"Main", u"Name", u"dflt"), Text(u"dflt"));
}

TEST_F(INIUtilWinTest, DeleteMembersRemoveKeysAndSections) {
  ini.SetIniS(u"Main", u"Name", u"1");
  ini.SetIniS(u"Main", u"Keep", u"2");
  ini.SetIniS(u"Gone", u"a", u"1");
  ini.SetIniS(u"Gone", u"b", u"2");
  ini.SetIniS(u"Other", u"c", u"3");
  ini.DelIniKey(u"Main", u"Name");
  ini.DelIniSec(u"Gone");
  EXPECT_EQ(keysOf(file, "Main"), "Keep|");
  EXPECT_EQ(keysOf(file, "Gone"), "");
  EXPECT_EQ(keysOf(file, "Other"), "c|");
  // Deleting from a section that does not exist is not an error.
  EXPECT_NO_THROW(ini.DelIniKey(u"Nowhere", u"x"));
  EXPECT_NO_THROW(ini.DelIniSec(u"Nowhere"));
}

// Two ways for a write to fail: a read-only file, then a directory that does not exist. In both,
// SetIniS stays silent and GetIniS still returns its default although it cannot store it.
TEST_F(INIUtilWinTest, UnwritableFilesAreLeftAloneWithoutError) {
  writeFileBytes(file, "[Main]\r\nx=1\r\n");
  SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_NO_THROW(ini.SetIniS(u"Main", u"Name", u"v"));
  EXPECT_EQ(ini.GetIniS(u"Main", u"Name", u"dflt"), Text(u"dflt"));
  EXPECT_EQ(readFileBytes(file), "[Main]\r\nx=1\r\n");

  // Only ini moves to the new path; file keeps the old one, so the destructor still clears the
  // read-only attribute set above.
  ini.put_iniFileName(Text::fromUtf8(directory / "absent\\settings.ini"));
  EXPECT_NO_THROW(ini.SetIniS(u"Main", u"Name", u"v"));
  EXPECT_EQ(ini.GetIniS(u"Main", u"Name", u"dflt"), Text(u"dflt"));
  EXPECT_FALSE(std::filesystem::exists(directory / "absent"));
}

// The logs of LogTools, in the directory of the module that holds the library (here the test
// program), removed before and after each test.
class LogToolsWinTest : public testing::Test {
 protected:
  // Records are appended, so a log left by an earlier run would break the exact comparisons. The
  // paths are fixed, so two processes running these tests from one directory would disturb each
  // other's logs.
  LogToolsWinTest() { removeLogs(); }
  ~LogToolsWinTest() override { removeLogs(); }
  static std::string logPath(const char* name) {
    return (moduleDirectory().toUtf8() + "\\") + name;
  }
  static void removeLogs() {
    // Deleting a log that is not there just fails, and the result is ignored.
    DeleteFileA(logPath("Data.log").c_str());
    DeleteFileA(logPath("Error.log").c_str());
  }
};

// Dates count days from 1899-12-30, with the time as the fraction: 1.75 is one day later plus
// three quarters of a day, 18:00. A line break inside a field continues on a new line indented by
// six spaces, the width of "INFO->". The earlier line must survive.
TEST_F(LogToolsWinTest, WriteLogAppendsFourLinesBesideTheModule) {
  writeFileBytes(logPath("Data.log"), "earlier\r\n");
  LogTools logs;
  logs.WriteLog(Date{1.75}, Text(u"name"), Text(u"line\r\nbreak"));
  logs.WriteLog(Date{0}, Text(), Text());
  EXPECT_EQ(readFileBytes(logPath("Data.log")),
            "earlier\r\n"
            "---------------------------------------------------\r\n"
            "DATE->1899-12-31 18:00:00\r\nNAME->name\r\nINFO->line\r\n      break\r\n"
            "---------------------------------------------------\r\n"
            "DATE->1899-12-30 00:00:00\r\nNAME->\r\nINFO->\r\n");
}

// The caller's description comes first and the error object's second, both under DESC; the error's
// number is not written.
TEST_F(LogToolsWinTest, WriteErrWritesBothDescriptions) {
  LogTools logs;
  const ErrorObject error(PlatformError::kOverflow, Text(u"Overflow"));
  logs.WriteErr(Date{0}, Text(u"here"), Text(u"mine"), &error);
  EXPECT_EQ(readFileBytes(logPath("Error.log")),
            "---------------------------------------------------\r\n"
            "DATE->1899-12-30 00:00:00\r\nLOCA->here\r\nDESC->mine\r\nDESC->Overflow\r\n");
}

// WithParamInterface adds only the parameter; TestWithParam would bring in a second testing::Test
// base beside the one from LogToolsWinTest.
class LogToolsLineBreakWinTest : public LogToolsWinTest,
                                 public testing::WithParamInterface<test::LogLineCase> {};

TEST_P(LogToolsLineBreakWinTest, FieldsContinueTheirLinesIndented) {
  const test::LogLineCase& c = GetParam();
  const Text field(c.field);
  LogTools logs;
  // The same text goes into every field of both records, so each label's continuation lines are
  // checked with one case.
  logs.WriteLog(Date{0}, field, field);
  const ErrorObject error(1, field);
  logs.WriteErr(Date{0}, field, field, &error);
  EXPECT_EQ(readFileBytes(logPath("Data.log")), test::dataRecordOf(c));
  EXPECT_EQ(readFileBytes(logPath("Error.log")), test::errorRecordOf(c));
}

INSTANTIATE_TEST_SUITE_P(Fields, LogToolsLineBreakWinTest, testing::ValuesIn(test::logLineCases()),
                         test::caseName<test::LogLineCase>);

// The record's first four lines are written before the missing object raises the error, and they
// stay in the file. The second WriteErr must then append a complete five-line record, which shows
// that the failure did not leave the log blocked.
TEST_F(LogToolsWinTest, MissingErrorObjectLeavesFourLinesAndTheLogUsable) {
  LogTools logs;
  try {
    logs.WriteErr(Date{0}, Text(u"here"), Text(u"mine"), nullptr);
    // Reached only if WriteErr returns normally; without it the test would go on with no error
    // having been raised.
    ADD_FAILURE() << "no error raised";
  } catch (const AutomationError& error) {
    EXPECT_EQ(error.number(), PlatformError::kObjectNotSet);
  }
  const ErrorObject error(1, Text(u"next"));
  logs.WriteErr(Date{0}, Text(u"b"), Text(u"c"), &error);
  EXPECT_EQ(readFileBytes(logPath("Error.log")),
            "---------------------------------------------------\r\n"
            "DATE->1899-12-30 00:00:00\r\nLOCA->here\r\nDESC->mine\r\n"
            "---------------------------------------------------\r\n"
            "DATE->1899-12-30 00:00:00\r\nLOCA->b\r\nDESC->c\r\nDESC->next\r\n");
}

}  // namespace
}  // namespace varnok
