// Texts that would change the lines of an INI file are refused before the platform sees them, on
// Linux and on Windows alike (this file is one of the Windows test program's shared ones): the
// member raises "Invalid procedure call or argument" and the file keeps every byte it had.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "platform/AutomationError.h"
#include "settings/INIUtil.h"
#include "tests/CaseName.h"
#include "tests/ScratchDirectory.h"

namespace varnok {
namespace {

using test::readFileBytes;
using test::ScratchDirectory;
using test::writeFileBytes;

// A text holding a NUL, which a literal's own end would hide.
Text withNul(std::u16string_view before, std::u16string_view after) {
  return Text(std::u16string(before) + u'\0' + std::u16string(after));
}

const std::string kStored = "[user]\r\nname=bob\r\n[Main]\r\nName=1\r\n";

struct RefusedCall {
  const char* name;
  std::function<void(INIUtil&)> call;
  friend void PrintTo(const RefusedCall& c, std::ostream* os) { *os << c.name; }
};

class INIUtilRefusesTest : public testing::TestWithParam<RefusedCall> {
 protected:
  INIUtilRefusesTest() {
    writeFileBytes(file, kStored);
    ini.put_iniFileName(Text::fromUtf8(file));
  }

  ScratchDirectory directory;
  std::string file = directory / "settings.ini";
  INIUtil ini;
};

TEST_P(INIUtilRefusesTest, RaisesAndLeavesTheFileAsItWas) {
  try {
    GetParam().call(ini);
    ADD_FAILURE() << "the call was taken";
  } catch (const AutomationError& error) {
    EXPECT_EQ(error.number(), PlatformError::kInvalidProcedureCall);
    EXPECT_EQ(error.description(), "Invalid procedure call or argument");
  }
  EXPECT_EQ(readFileBytes(file), kStored);
  // The file's own values are still read as before.
  EXPECT_EQ(ini.GetIniS(u"user", u"name", u"dflt"), Text(u"bob"));
  EXPECT_EQ(ini.GetIniS(u"admin", u"allow", u"0"), Text(u"0"));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, INIUtilRefusesTest,
    testing::Values(
        // A value that would add a section, with each kind of line break.
        RefusedCall{"ValueWithCrLfAndASection",
                    [](INIUtil& ini) { ini.SetIniS(u"user", u"name", u"bob\r\n[admin]\r\nallow=1"); }},
        RefusedCall{"ValueWithLf", [](INIUtil& ini) { ini.SetIniS(u"user", u"name", u"bob\nallow=1"); }},
        RefusedCall{"ValueWithCr", [](INIUtil& ini) { ini.SetIniS(u"user", u"name", u"bob\rallow=1"); }},
        RefusedCall{"ValueWithNul", [](INIUtil& ini) { ini.SetIniS(u"user", u"name", withNul(u"bob", u"x")); }},
        RefusedCall{"KeyWithLf", [](INIUtil& ini) { ini.SetIniS(u"user", u"x\nallow", u"1"); }},
        RefusedCall{"KeyWithEquals", [](INIUtil& ini) { ini.SetIniS(u"user", u"role=x", u"1"); }},
        RefusedCall{"KeyStartingWithBracket", [](INIUtil& ini) { ini.SetIniS(u"user", u"[admin]", u"1"); }},
        RefusedCall{"KeyStartingWithBracketAfterSpaces",
                    [](INIUtil& ini) { ini.SetIniS(u"user", u"  [admin", u"1"); }},
        RefusedCall{"KeyWithNul", [](INIUtil& ini) { ini.SetIniS(u"user", withNul(u"name", u"x"), u"1"); }},
        RefusedCall{"SectionWithClosingBracketAndLf",
                    [](INIUtil& ini) { ini.SetIniS(u"user]\n[perm", u"allow", u"1"); }},
        RefusedCall{"SectionWithClosingBracket", [](INIUtil& ini) { ini.SetIniS(u"user]x", u"allow", u"1"); }},
        RefusedCall{"SectionWithCr", [](INIUtil& ini) { ini.SetIniS(u"user\r", u"allow", u"1"); }},
        RefusedCall{"SectionWithNul", [](INIUtil& ini) { ini.SetIniS(withNul(u"user", u"x"), u"name", u"1"); }},
        // A read, whose write-back would store the default.
        RefusedCall{"ReadOfAKeyWithLf", [](INIUtil& ini) { ini.GetIniS(u"user", u"x\nallow", u"1"); }},
        RefusedCall{"ReadOfASectionWithBracket", [](INIUtil& ini) { ini.GetIniS(u"admin]", u"allow", u"1"); }},
        RefusedCall{"ReadWithADefaultThatAddsASection",
                    [](INIUtil& ini) { ini.GetIniS(u"user", u"role", u"x\r\n[admin]\r\nallow=1"); }},
        RefusedCall{"ReadOfAKeyWithNul", [](INIUtil& ini) { ini.GetIniS(u"user", withNul(u"name", u"x"), u"d"); }},
        // Deletes: the name cannot be in the file.
        RefusedCall{"DeleteOfAKeyWithEquals", [](INIUtil& ini) { ini.DelIniKey(u"user", u"name=bob"); }},
        RefusedCall{"DeleteOfAKeyWithNul", [](INIUtil& ini) { ini.DelIniKey(u"user", withNul(u"name", u"")); }},
        RefusedCall{"DeleteOfASectionWithLf", [](INIUtil& ini) { ini.DelIniSec(u"user\n"); }},
        RefusedCall{"DeleteOfASectionWithNul", [](INIUtil& ini) { ini.DelIniSec(withNul(u"user", u"x")); }}),
    test::caseName<RefusedCall>);

// A NUL in the file name would cut it to another file's name: every member refuses, and neither
// file is made.
TEST(INIUtilFileNameTest, NulInTheFileNameIsRefusedByEveryMember) {
  ScratchDirectory directory;
  const std::string cut = directory / "app.ini";
  INIUtil ini;
  ini.put_iniFileName(Text(Text::fromUtf8(cut).units() + u'\0' + u".upload"));
  const std::function<void()> calls[] = {
      [&] { ini.SetIniS(u"Main", u"Name", u"v"); },
      [&] { ini.GetIniS(u"Main", u"Name", u"dflt"); },
      [&] { ini.DelIniKey(u"Main", u"Name"); },
      [&] { ini.DelIniSec(u"Main"); },
  };
  for (const std::function<void()>& call : calls) {
    try {
      call();
      ADD_FAILURE() << "a file name with a NUL was taken";
    } catch (const AutomationError& error) {
      EXPECT_EQ(error.number(), PlatformError::kInvalidProcedureCall);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(cut));
  EXPECT_FALSE(std::filesystem::exists(cut + ".upload"));
}

// Characters that change no line where they stand are taken: "[" and "=" in a section name, "]"
// in a key, "[" inside a key, and any of them in a value.
TEST(INIUtilTakesTest, BracketsAndEqualsWhereTheyChangeNoLine) {
  ScratchDirectory directory;
  const std::string file = directory / "settings.ini";
  INIUtil ini;
  ini.put_iniFileName(Text::fromUtf8(file));
  ini.SetIniS(u"a[b=c", u"k]x[y", u"v=[x]");
  EXPECT_EQ(ini.GetIniS(u"a[b=c", u"k]x[y", u"dflt"), Text(u"v=[x]"));
  EXPECT_EQ(ini.GetIniS(u"a[b=c", u"other", u"=[d]"), Text(u"=[d]"));
}

}  // namespace
}  // namespace varnok
