/*
 * Checks INIUtil against real files in a scratch directory, comparing both the text a call returns
 * and the exact bytes left on disk. The fixture names a file and points an INIUtil at it; a test
 * then writes starting bytes if it needs any, calls members and reads the file back. A read can
 * write too, since GetIniS stores its default when the value is missing or empty, so reading tests
 * check the file as well. Tests that depend on byte encoding put a ScopedCodePage in place before
 * the calls it should affect.
 */
#include "settings/INIUtil.h"

#include <gtest/gtest.h>

#include "tests/ScratchDirectory.h"
#include "tests/TestSupport.h"

namespace varnok {
namespace {

using test::readFileBytes;
using test::ScopedCodePage;
using test::ScratchDirectory;
using test::writeFileBytes;

class INIUtilTest : public testing::Test {
 protected:
  // Runs after the member initializers below, so the path is already built. Nothing is created on
  // disk: a test that writes no bytes starts with a missing file.
  INIUtilTest() { ini.put_iniFileName(Text::fromUtf8(file)); }

  // Must stay declared before the path, which is initialized from it.
  ScratchDirectory directory;
  std::string file = directory / "settings.ini";
  INIUtil ini;
};

TEST_F(INIUtilTest, FileNameStartsEmptyAndHoldsAnyText) {
  INIUtil fresh;
  EXPECT_TRUE(fresh.get_iniFileName().empty());
  fresh.put_iniFileName(Text(u"  not checked <>|  "));
  EXPECT_EQ(fresh.get_iniFileName(), Text(u"  not checked <>|  "));
}

TEST_F(INIUtilTest, AppProFileNameReturnsItsArgumentUnchanged) {
  // An empty Variant and a null one are separate entries, so turning one into the other would
  // show.
  const std::vector<Variant> values = {Variant(), Variant(NullValue{}), Variant(std::int32_t{42}),
                                       Variant(2.5), Variant(Text(u"a.ini")),
                                       Variant(ByteArray{1, 2}), Variant(Date{3.5})};
  for (const Variant& value : values) {
    // Compared again after the call, so a change to the argument itself would show, not just a
    // wrong result.
    const Variant argument = value;
    EXPECT_EQ(ini.AppProFileName(argument), value);
    EXPECT_EQ(argument, value);
  }
}

TEST_F(INIUtilTest, ReadsExistingValueWithoutTouchingTheFile) {
  // Bare line feeds, spaces around the equals sign and other letter case in the names: the value
  // is still found and trimmed, and the read does not normalize the file.
  writeFileBytes(file, "[Main]\nName = stored \n");
  EXPECT_EQ(ini.GetIniS(u"main", u"NAME", u"default"), Text(u"stored"));
  EXPECT_EQ(readFileBytes(file), "[Main]\nName = stored \n");
}

// The cases where a read seeds the file with the default.
struct WriteBackCase {
  const char* name;
  std::optional<std::string> before;  // nullopt: no file
  // Serves as both the default passed in and the text expected back.
  std::u16string defString;
  std::string after;
};

// Takes the parameter through WithParamInterface because TestWithParam would bring in a second
// testing::Test base beside the fixture's.
class INIUtilWriteBackTest : public INIUtilTest,
                             public testing::WithParamInterface<WriteBackCase> {};

TEST_P(INIUtilWriteBackTest, WritesDefaultAndReturnsIt) {
  const WriteBackCase& c = GetParam();
  if (c.before) writeFileBytes(file, *c.before);
  EXPECT_EQ(ini.GetIniS(u"Main", u"Name", Text(c.defString)), Text(c.defString));
  EXPECT_EQ(readFileBytes(file), c.after);
}

// A value that is empty, or empty between quotes, counts as missing and is replaced on its own
// line, so x=1 stays below it. A missing key goes at the end of its section, a missing section at
// the end of the file.
INSTANTIATE_TEST_SUITE_P(
    Cases, INIUtilWriteBackTest,
    testing::Values(
        WriteBackCase{"MissingFile", std::nullopt, u"dflt", "[Main]\r\nName=dflt\r\n"},
        WriteBackCase{"MissingSection", "[Other]\r\nx=1\r\n", u"dflt",
                      "[Other]\r\nx=1\r\n[Main]\r\nName=dflt\r\n"},
        WriteBackCase{"MissingKey", "[Main]\r\nx=1\r\n", u"dflt", "[Main]\r\nx=1\r\nName=dflt\r\n"},
        WriteBackCase{"EmptyValue", "[Main]\r\nName=\r\nx=1\r\n", u"dflt",
                      "[Main]\r\nName=dflt\r\nx=1\r\n"},
        WriteBackCase{"EmptyQuotedValue", "[Main]\r\nName=''\r\n", u"dflt",
                      "[Main]\r\nName=dflt\r\n"},
        WriteBackCase{"EmptyDefaultLeavesKeyPresent", "[Main]\r\n", u"", "[Main]\r\nName=\r\n"}),
    [](const testing::TestParamInfo<WriteBackCase>& param) { return std::string(param.param.name); });

TEST_F(INIUtilTest, DefaultComesBackAsWrittenThroughTheCodePage) {
  ScopedCodePage westernEurope(1252);
  // Code page 1252 has no U+4E2D, so it is stored as a question mark, and the caller gets that
  // stored form rather than the default it passed.
  EXPECT_EQ(ini.GetIniS(u"Main", u"Name", u"caf\u00e9 \u4e2d"), Text(u"caf\u00e9 ?"));
  EXPECT_EQ(readFileBytes(file), "[Main]\r\nName=caf\xe9 ?\r\n");
}

TEST_F(INIUtilTest, StoredBytesAreReadThroughTheCodePage) {
  writeFileBytes(file, "[Main]\r\nName=\xe9t\xe9\r\n");
  {
    // The inner block ends this code page before the next one is set. The same byte E9 is U+00E9
    // in 1252 and U+0439 in 1251.
    ScopedCodePage westernEurope(1252);
    EXPECT_EQ(ini.GetIniS(u"Main", u"Name", u""), Text(u"\u00e9t\u00e9"));
  }
  ScopedCodePage cyrillic(1251);
  EXPECT_EQ(ini.GetIniS(u"Main", u"Name", u""), Text(u"\u0439t\u0439"));
}

struct LengthCase {
  std::uint32_t codePage;
  std::string storedValue;
  std::u16string expected;
};

class INIUtilLengthTest : public INIUtilTest, public testing::WithParamInterface<LengthCase> {};

// A long value comes back as its first 143 bytes; a character cut in two there is left out. The
// file keeps the whole value.
TEST_P(INIUtilLengthTest, CutsLongValuesAtWholeCharacters) {
  const LengthCase& c = GetParam();
  ScopedCodePage codePage(c.codePage);
  const std::string content = "[Main]\r\nName=" + c.storedValue + "\r\n";
  writeFileBytes(file, content);
  EXPECT_EQ(ini.GetIniS(u"Main", u"Name", u"dflt").units(), c.expected);
  // Unchanged bytes show that the shortened value was not written back.
  EXPECT_EQ(readFileBytes(file), content);
}

// The string constructor repeats only a single char; this repeats multi-byte characters.
std::string repeated(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// 143 bytes fit exactly and the 144th is the first lost. With a leading x, 71 two-byte characters
// make 1 + 142 = 143 bytes, so nothing is cut in two.
INSTANTIATE_TEST_SUITE_P(
    Cases, INIUtilLengthTest,
    testing::Values(
        LengthCase{1252, std::string(143, 'x'), std::u16string(143, u'x')},
        LengthCase{1252, std::string(144, 'x'), std::u16string(143, u'x')},
        LengthCase{1252, std::string(200, 'x'), std::u16string(143, u'x')},
        // 71 two-byte characters and a lead byte fit: the lead byte is dropped.
        LengthCase{936, repeated("\xd6\xd0", 72), std::u16string(71, u'\u4e2d')},
        LengthCase{936, "x" + repeated("\xd6\xd0", 71), u"x" + std::u16string(71, u'\u4e2d')},
        // 47 three-byte characters and two bytes of the 48th.
        LengthCase{65001, repeated("\xe4\xb8\xad", 48), std::u16string(47, u'\u4e2d')}));

TEST_F(INIUtilTest, DoubleByteNamesWithBracketTrailBytesMatch) {
  ScopedCodePage chinese(936);
  const Text section(u"\u4e5a");  // 81 5D in code page 936: its trail byte is "]"
  ini.SetIniS(section, u"Name", u"v");
  // The first bracket after 81 belongs to the character and the second closes the header. A search
  // byte by byte would end the name too early.
  EXPECT_EQ(readFileBytes(file), "[\x81]]\r\nName=v\r\n");
  EXPECT_EQ(ini.GetIniS(section, u"Name", u"dflt"), Text(u"v"));
}

// Only spaces are trimmed from names: a tab makes another section, which the write-back creates
// and the next read finds.
TEST_F(INIUtilTest, TabInASectionNameMakesAnotherSection) {
  writeFileBytes(file, "[SectionName]\r\nTestKey=TestValue\r\n");
  EXPECT_EQ(ini.GetIniS(u"\tSectionName", u"TestKey", u"dflt"), Text(u"dflt"));
  // The different default proves that this answer was read from the file, where the previous call
  // stored it.
  EXPECT_EQ(ini.GetIniS(u"\tSectionName", u"TestKey", u"other"), Text(u"dflt"));
  EXPECT_EQ(ini.GetIniS(u" SectionName ", u"TestKey", u"other"), Text(u"TestValue"));
  EXPECT_EQ(readFileBytes(file),
            "[SectionName]\r\nTestKey=TestValue\r\n[\tSectionName]\r\nTestKey=dflt\r\n");
}

TEST_F(INIUtilTest, SetIniSWithEmptyValueKeepsTheKey) {
  ini.SetIniS(u"Main", u"Name", u"value");
  // An empty value is stored as such; it does not delete the key.
  ini.SetIniS(u"Main", u"Name", u"");
  EXPECT_EQ(readFileBytes(file), "[Main]\r\nName=\r\n");
}

TEST_F(INIUtilTest, DeleteMembersRemoveKeysAndSections) {
  writeFileBytes(file, "[Main]\r\nName=1\r\nKeep=2\r\n[Gone]\r\na=1\r\nb=2\r\n[Other]\r\nc=3\r\n");
  ini.DelIniKey(u"Main", u"Name");
  ini.DelIniSec(u"Gone");
  EXPECT_EQ(readFileBytes(file), "[Main]\r\nKeep=2\r\n[Other]\r\nc=3\r\n");
}

// Deleting from a file that does not exist creates it, empty.
TEST_F(INIUtilTest, DeletingWhatIsMissingReportsNothing) {
  EXPECT_NO_THROW(ini.DelIniKey(u"Main", u"Name"));
  EXPECT_EQ(readFileBytes(file), "");
  // The deletion above created the file, so it is removed to let the section deletion start from a
  // missing one too.
  std::filesystem::remove(file);
  EXPECT_NO_THROW(ini.DelIniSec(u"Main"));
  EXPECT_EQ(readFileBytes(file), "");
  writeFileBytes(file, "[Main]\r\nx=1\r\n");
  ini.DelIniKey(u"Main", u"Name");
  ini.DelIniKey(u"Nowhere", u"x");
  ini.DelIniSec(u"Nowhere");
  EXPECT_EQ(readFileBytes(file), "[Main]\r\nx=1\r\n");
}

// Tests run as root: the file is read-only by its mode bits.
TEST_F(INIUtilTest, UnwritableFileIsLeftAloneWithoutError) {
  writeFileBytes(file, "[Main]\r\nx=1\r\n");
  // Replaces the whole mode, leaving no write bit. Root could still open the file for writing, so
  // the refusal has to come from the mode bits.
  std::filesystem::permissions(file, std::filesystem::perms::owner_read);
  EXPECT_NO_THROW(ini.SetIniS(u"Main", u"Name", u"v"));
  // The default is returned even though it could not be stored.
  EXPECT_EQ(ini.GetIniS(u"Main", u"Name", u"dflt"), Text(u"dflt"));
  EXPECT_EQ(readFileBytes(file), "[Main]\r\nx=1\r\n");

  // Here the folder itself is missing, and a write must not create it.
  ini.put_iniFileName(Text::fromUtf8(directory / "absent/settings.ini"));
  EXPECT_NO_THROW(ini.SetIniS(u"Main", u"Name", u"v"));
  EXPECT_EQ(ini.GetIniS(u"Main", u"Name", u"dflt"), Text(u"dflt"));
  EXPECT_FALSE(std::filesystem::exists(directory / "absent"));
}

TEST_F(INIUtilTest, EmptyFileNameReadsDefaultsAndWritesNothing) {
  INIUtil unnamed;
  EXPECT_EQ(unnamed.GetIniS(u"Main", u"Name", u"dflt"), Text(u"dflt"));
  EXPECT_NO_THROW(unnamed.SetIniS(u"Main", u"Name", u"v"));
  // Another default comes back, so neither the write nor the first read left a value behind.
  EXPECT_EQ(unnamed.GetIniS(u"Main", u"Name", u"other"), Text(u"other"));
}

TEST_F(INIUtilTest, NewFileNameTakesEffectAtTheNextCall) {
  ini.SetIniS(u"Main", u"Name", u"first");
  const std::string second = directory / "second.ini";
  // The same object switches files between calls: later writes go to the new name, and the first
  // file keeps its bytes.
  ini.put_iniFileName(Text::fromUtf8(second));
  ini.SetIniS(u"Main", u"Name", u"second");
  EXPECT_EQ(readFileBytes(file), "[Main]\r\nName=first\r\n");
  EXPECT_EQ(readFileBytes(second), "[Main]\r\nName=second\r\n");
}

}  // namespace
}  // namespace varnok
