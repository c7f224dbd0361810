// The Windows platform layer over the real Win32 services: files, temporary files, append files,
// the module's directory and the active code page.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "platform/AppendFile.h"
#include "platform/AutomationError.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/ModuleDirectory.h"
#include "platform/ModuleFile.h"
#include "platform/TempFile.h"
#include "platform/TempFiles.h"
#include "tests/CaseName.h"
#include "tests/ScratchDirectory.h"

namespace varnok {
namespace {

using test::readFileBytes;
using test::ScratchDirectory;
using test::writeFileBytes;

// The result 0 stands for "no error raised", so a case that expects an error needs no separate
// check that the call threw. An exception of another type is not caught here and fails the test
// through GoogleTest.
std::int32_t errorNumberOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const AutomationError& error) {
    return error.number();
  }
  return 0;
}

// The call replaces the file's whole attribute set. Its result is ignored, so a failure shows up
// only in the expectations of the test that called it.
void makeReadOnly(const std::string& path) {
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
}

class WindowsFilesTest : public testing::Test {
 protected:
  // This body runs before the member scratch is destroyed, so the attributes are cleared while the
  // directory is still there. The loop visits direct entries only and does not descend into
  // subdirectories.
  ~WindowsFilesTest() override {
    // Read-only files would stay behind in the scratch directory.
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path())) {
      SetFileAttributesA(entry.path().string().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
  }
  ScratchDirectory scratch;
};

TEST_F(WindowsFilesTest, ReadOnlyComesFromTheAttribute) {
  const std::string file = scratch / "a.txt";
  writeFileBytes(file, "x");
  EXPECT_TRUE(Files::fileExists(file));
  EXPECT_FALSE(Files::isReadOnly(file));
  makeReadOnly(file);
  EXPECT_TRUE(Files::isReadOnly(file));
  // A directory does not count as a file, although its path exists.
  EXPECT_FALSE(Files::fileExists(scratch.path()));
  EXPECT_TRUE(Files::isDirectory(scratch.path()));
  EXPECT_FALSE(Files::isReadOnly(scratch.path()));
}

// The table of cases is built before a fixture exists, so each call receives the running test's
// scratch directory as its argument instead of capturing one. The expected number is compared with
// the result of errorNumberOf.
struct FileErrorCase {
  const char* name;
  std::function<void(const ScratchDirectory&)> call;
  std::int32_t expected;
};

// The first base brings the scratch directory and the clearing of read-only attributes, the second
// only the parameter. TestWithParam would not fit here, because it would bring in testing::Test a
// second time.
class WindowsFileErrorTest : public WindowsFilesTest,
                             public testing::WithParamInterface<FileErrorCase> {};

TEST_P(WindowsFileErrorTest, RaisesThePlatformsError) {
  EXPECT_EQ(errorNumberOf([&] { GetParam().call(scratch); }), GetParam().expected);
}

// The write has to come first: once the attribute is set, Windows refuses to open the file for
// writing.
void readOnlyFile(const ScratchDirectory& scratch) {
  writeFileBytes(scratch / "ro.txt", "keep");
  makeReadOnly(scratch / "ro.txt");
}

// The number depends on the operation as well as on the obstacle. A read-only file gives
// kPathFileAccessError when it is deleted, created over or replaced, but kPermissionDenied when it
// is appended to. A missing file gives kFileNotFound, a missing directory on the way
// kPathNotFound.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsFileErrorTest,
    testing::Values(
        FileErrorCase{"DeleteMissing",
                      [](const ScratchDirectory& s) { Files::deleteFile(s / "none.txt"); },
                      PlatformError::kFileNotFound},
        FileErrorCase{"DeleteReadOnly",
                      [](const ScratchDirectory& s) {
                        readOnlyFile(s);
                        Files::deleteFile(s / "ro.txt");
                      },
                      PlatformError::kPathFileAccessError},
        FileErrorCase{"DeleteDirectory",
                      [](const ScratchDirectory& s) { Files::deleteFile(s.path()); },
                      PlatformError::kPathFileAccessError},
        FileErrorCase{"ReadMissing",
                      [](const ScratchDirectory& s) { Files::readWholeFile(s / "none.txt"); },
                      PlatformError::kFileNotFound},
        FileErrorCase{"CreateInMissingDirectory",
                      [](const ScratchDirectory& s) {
                        Files::OutputFile::create(s / "absent\\out.bin");
                      },
                      PlatformError::kPathNotFound},
        FileErrorCase{"CreateOverReadOnly",
                      [](const ScratchDirectory& s) {
                        readOnlyFile(s);
                        Files::OutputFile::create(s / "ro.txt");
                      },
                      PlatformError::kPathFileAccessError},
        FileErrorCase{"ReplaceReadOnly",
                      [](const ScratchDirectory& s) {
                        readOnlyFile(s);
                        writeFileBytes(s / "new.txt", "new");
                        Files::replaceFile(s / "new.txt", s / "ro.txt");
                      },
                      PlatformError::kPathFileAccessError},
        FileErrorCase{"NameWithZeroByte",
                      [](const ScratchDirectory& s) {
                        // The explicit length 3 keeps the zero byte. Without it the string would
                        // end after "a", and the case would ask for a missing file instead of an
                        // unusable name.
                        Files::readWholeFile(s / std::string("a\0b", 3));
                      },
                      PlatformError::kBadFileNameOrNumber},
        FileErrorCase{"AppendToReadOnly",
                      [](const ScratchDirectory& s) {
                        readOnlyFile(s);
                        // Building the temporary must already raise the error, since no line is
                        // written here.
                        AppendFile(Text::fromUtf8(s / "ro.txt"));
                      },
                      PlatformError::kPermissionDenied},
        FileErrorCase{"AppendToDirectory",
                      [](const ScratchDirectory& s) { AppendFile(Text::fromUtf8(s.path())); },
                      PlatformError::kPathFileAccessError},
        FileErrorCase{"AppendInMissingDirectory",
                      [](const ScratchDirectory& s) {
                        AppendFile(Text::fromUtf8(s / "absent\\a.log"));
                      },
                      PlatformError::kPathNotFound}),
    test::caseName<FileErrorCase>);

// The table above checks the exact numbers, so any nonzero number will do here. The point is the
// content: a create that emptied the file before being refused would lose "keep".
TEST_F(WindowsFilesTest, ReadOnlyFileSurvivesEveryRefusal) {
  readOnlyFile(scratch);
  EXPECT_NE(errorNumberOf([&] { Files::deleteFile(scratch / "ro.txt"); }), 0);
  EXPECT_NE(errorNumberOf([&] { Files::OutputFile::create(scratch / "ro.txt"); }), 0);
  EXPECT_EQ(readFileBytes(scratch / "ro.txt"), "keep");
}

TEST_F(WindowsFilesTest, OutputFileEmptiesAndWrites) {
  const std::string file = scratch / "out.bin";
  // The old content has 25 bytes and the new one 10, so a file that was opened without being
  // emptied would still end in 15 old bytes.
  writeFileBytes(file, "a much longer old content");
  Files::OutputFile out = Files::OutputFile::create(file);
  // These bytes expose text handling: a zero could end a string early, and text mode would turn
  // the "\n" into another "\r\n".
  const std::vector<std::uint8_t> bytes = {0, 1, 0xFF, '\r', '\n'};
  out.append(bytes);
  out.append(bytes);
  out.close();
  EXPECT_EQ(Files::readWholeFile(file), (std::vector<std::uint8_t>{0, 1, 0xFF, '\r', '\n', 0, 1,
                                                                  0xFF, '\r', '\n'}));
}

TEST_F(WindowsFilesTest, ReplaceMovesOverAnExistingFile) {
  writeFileBytes(scratch / "old.txt", "old and long");
  writeFileBytes(scratch / "new.txt", "new");
  // The source comes first, then the target. The target's 12 bytes must give way to 3, and the
  // source must be gone afterwards, which tells a move from a copy.
  Files::replaceFile(scratch / "new.txt", scratch / "old.txt");
  EXPECT_EQ(readFileBytes(scratch / "old.txt"), "new");
  EXPECT_FALSE(Files::fileExists(scratch / "new.txt"));
}

struct ParentCase {
  const char* path;
  const char* parent;
};

class WindowsParentDirectoryTest : public testing::TestWithParam<ParentCase> {};

TEST_P(WindowsParentDirectoryTest, TakesEitherSeparatorAndKeepsRoots) {
  EXPECT_EQ(Files::parentDirectory(GetParam().path), GetParam().parent);
}

// A root keeps its separator: "C:\file.txt" gives "C:\", because "C:" alone would mean the current
// directory of that drive. A bare file name gives ".", so the result can still be used as a
// directory.
INSTANTIATE_TEST_SUITE_P(Cases, WindowsParentDirectoryTest,
                         testing::Values(ParentCase{"C:\\dir\\file.txt", "C:\\dir"},
                                         ParentCase{"C:/dir/file.txt", "C:/dir"},
                                         ParentCase{"C:\\file.txt", "C:\\"},
                                         ParentCase{"\\file.txt", "\\"},
                                         ParentCase{"file.txt", "."},
                                         ParentCase{"\\\\server\\share\\f", "\\\\server\\share"}));

TEST(WindowsTempFiles, DirectoryIsThePlatformsWithItsSeparator) {
  char expected[MAX_PATH + 1] = {};
  // The returned length leaves out the terminating zero, so it serves directly as the length of
  // the expected string.
  const DWORD length = GetTempPathA(sizeof expected, expected);
  EXPECT_EQ(TempFiles::directory(), std::string(expected, length));
  EXPECT_EQ(TempFiles::directory().back(), '\\');
}

TEST(WindowsTempFiles, CreatesNewEmptyFilesUnderUniqueNames) {
  ScratchDirectory scratch;
  std::set<std::string> paths;
  for (int i = 0; i < 20; ++i) {
    const std::string path =
        TempFiles::createUnique(scratch.path(), "hr", TempFiles::Permissions::OwnerOnly);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(Files::parentDirectory(path), scratch.path());
    // The index size() + 1 skips the separator: after a directory path of 10 characters the
    // separator is at index 10 and the prefix at 11 and 12.
    EXPECT_EQ(path.substr(scratch.path().size() + 1, 2), "hr");
    EXPECT_TRUE(Files::fileExists(path));
    EXPECT_TRUE(Files::readWholeFile(path).empty());
    paths.insert(path);
  }
  // The set drops duplicates, so a name handed out twice would leave fewer than 20 entries.
  EXPECT_EQ(paths.size(), 20u);
  // Failure is reported by an empty path, not by an exception, which is also what the assertion in
  // the loop checks.
  EXPECT_TRUE(TempFiles::createUnique(scratch / "absent", "hr",
                                      TempFiles::Permissions::OwnerOnly).empty());
}

TEST(WindowsTempFiles, TempFileLeavesNothingBehindWhenTheCallEndsEarly) {
  ScratchDirectory scratch;
  const std::string path =
      TempFiles::createUnique(scratch.path(), "hr", TempFiles::Permissions::OwnerOnly);
  {
    // The block ends without an explicit call to close or remove the file, so its disappearance
    // has to come from the destructor.
    TempFile spool(path);
    spool.append(std::vector<std::uint8_t>{1, 2, 3});
  }
  EXPECT_FALSE(Files::fileExists(path));
}

TEST(WindowsAppendFile, AppendsAnsiLinesWithCrLf) {
  ScratchDirectory scratch;
  const std::string file = scratch / "a.log";
  writeFileBytes(file, "kept\r\n");
  {
    AppendFile log(Text::fromUtf8(file));
    log.writeLine(Text(u"caf\u00e9"));
    // An empty text still writes its line end, hence the two CR LF pairs at the end of the
    // expected content.
    log.writeLine(Text());
    log.close();
  }
  // The expected bytes are computed because they depend on the active code page: the last letter
  // is one byte in code page 1252 but two in 936.
  const std::vector<std::uint8_t> cafe = CodePage::toAnsiBytes(Text(u"caf\u00e9"));
  EXPECT_EQ(readFileBytes(file), "kept\r\n" + std::string(cafe.begin(), cafe.end()) + "\r\n\r\n");
}

TEST(WindowsModule, DirectoryHoldsTheModuleThatHoldsThisCode) {
  // The test program links the library statically, so its code lives in the program's module.
  char program[MAX_PATH + 1] = {};
  const DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
  const std::string programPath(program, length);
  EXPECT_EQ(ModuleFile::path(), programPath);
  // The separator itself is dropped: "C:\dir\t.exe" gives "C:\dir".
  const std::string directory = programPath.substr(0, programPath.find_last_of('\\'));
  EXPECT_EQ(moduleDirectory(), CodePage::fromAnsiBytes({reinterpret_cast<const std::uint8_t*>(
                                                            directory.data()),
                                                        directory.size()}));
  EXPECT_EQ(pathSeparator(), u'\\');
}

TEST(WindowsCodePage, ActiveIsTheSystemsUntilAHostChooses) {
  // This holds only if no earlier test has left another page active, which is why a test that
  // changes the page has to put it back.
  EXPECT_EQ(CodePage::active(), GetACP());
  ASSERT_TRUE(CodePage::setActive(936));
  EXPECT_EQ(CodePage::active(), 936u);
  for (const std::uint32_t unicodePage : {12345u, 1200u, 1201u, 12000u, 12001u, 65000u}) {
    // A refused page must leave 936 in force. The checks in this loop are not fatal, so a failure
    // still reaches the call below that restores the system's page.
    EXPECT_FALSE(CodePage::setActive(unicodePage)) << unicodePage;
    EXPECT_EQ(CodePage::active(), 936u);
  }
  ASSERT_TRUE(CodePage::setActive(GetACP()));
}

TEST(WindowsCodePage, MissingCharactersBecomeTheDefaultCharacterNotALookAlike) {
  // U+0101 (a with macron) has a best-fit "a" in code page 1252; U+4E2D has nothing.
  EXPECT_EQ(CodePage::toBytes(1252, u"\u0101\u4e2dA"), (std::vector<std::uint8_t>{'?', '?', 'A'}));
  // Code page 936 has this letter as a two-byte character, so the input that became "?" above is
  // now kept.
  EXPECT_EQ(CodePage::toBytes(936, u"\u0101"), (std::vector<std::uint8_t>{0xA8, 0xA1}));
  // One text can mix both outcomes: the first character has two bytes in 936, the second has none
  // and becomes a single "?".
  EXPECT_EQ(CodePage::toBytes(936, u"\u00e9\u0e01"),
            (std::vector<std::uint8_t>{0xA8, 0xA6, '?'}));
}

}  // namespace
}  // namespace varnok
