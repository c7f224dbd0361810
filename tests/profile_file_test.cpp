// The profile-file layer against golden files: tests/data/ini/<scenario>.ini is the file before a
// call; a write scenario's result must equal <scenario>.expected.ini byte for byte.
#include "platform/ProfileFile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <optional>

#include "tests/ChildProcesses.h"
#include "tests/ProfileCases.h"
#include "tests/ScratchDirectory.h"
#include "tests/TestSupport.h"

namespace varnok {
namespace {

using test::readFileBytes;
using test::ScratchDirectory;
using test::writeFileBytes;

// Serves both sides of a golden comparison: the file a case starts from and the file it must end
// up as.
std::string fixture(const std::string& name) { return readFileBytes(test::iniDataPath(name)); }

// The text is cut at the returned count and not at the first NUL, so a count that runs too far
// shows up as extra characters in the value.
struct Read {
  std::uint32_t count;
  std::string value;
};

// Reads one value and checks its terminator on the way. The size must be from 1 to 256: the local
// array has 256 characters, and with size 0 no NUL is written, so the check below would fail. That
// is why the zero-size test calls the library directly.
Read readValue(const char* section, const char* key, const std::string& file,
               const char* defaultValue = "", std::uint32_t size = 144) {
  std::array<char, 256> buffer;
  // Filled with a character other than NUL, so that a missing terminator cannot pass unnoticed.
  buffer.fill('#');
  const std::uint32_t count =
      ProfileFile::readProfileString(section, key, defaultValue, buffer.data(), size, file.c_str());
  EXPECT_EQ(buffer[count], '\0') << "the value must end in a NUL";
  return {count, std::string(buffer.data(), count)};
}

using test::ProfileReadCase;

class ProfileReadTest : public testing::TestWithParam<ProfileReadCase> {};

TEST_P(ProfileReadTest, FindsValueLikeThePlatform) {
  const ProfileReadCase& c = GetParam();
  ScratchDirectory directory;
  const std::string file = directory / "settings.ini";
  writeFileBytes(file, fixture(c.fixture));
  // The default doubles as a marker: a case without an expected value passes only if this very
  // text comes back, which tells a missing key from one whose value is empty.
  const Read read = readValue(c.section.c_str(), c.key.c_str(), file, "<default>");
  EXPECT_EQ(read.value, c.expected.value_or("<default>"));
  EXPECT_EQ(read.count, read.value.size());
}

INSTANTIATE_TEST_SUITE_P(Golden, ProfileReadTest, testing::ValuesIn(test::profileReadCases()));

// A plain test may share the suite's name, because the parameterized cases are registered under
// the prefix "Golden/".
TEST(ProfileReadTest, EmptyValueCountsZero) {
  ScratchDirectory directory;
  const std::string file = directory / "settings.ini";
  writeFileBytes(file, fixture("read_headers.ini"));
  EXPECT_EQ(readValue("Empty", "blank", file).count, 0u);
}

TEST(ProfileReadTest, BufferSizeBoundsTheCopy) {
  ScratchDirectory directory;
  const std::string file = directory / "settings.ini";
  writeFileBytes(file, "[S]\r\nk=abcdef\r\n");
  // The size counts the terminator: 4 leaves room for "abc" and the NUL, and 1 leaves room for the
  // NUL alone, so the count is 0.
  EXPECT_EQ(readValue("S", "k", file, "", 4).value, "abc");
  EXPECT_EQ(readValue("S", "k", file, "", 1).count, 0u);
  // With size 0 not even a terminator may be written, so the single character must keep its mark.
  char untouched = '#';
  EXPECT_EQ(ProfileFile::readProfileString("S", "k", "", &untouched, 0, file.c_str()), 0u);
  EXPECT_EQ(untouched, '#');
}

TEST(ProfileReadTest, MissingOrEmptyFileNameGivesTheDefault) {
  ScratchDirectory directory;
  // Three ways of having no file to read: a name that does not exist, an empty name, and the name
  // of a directory. Each gives the default and no failure.
  EXPECT_EQ(readValue("S", "k", directory / "missing.ini", "dflt").value, "dflt");
  EXPECT_EQ(readValue("S", "k", "", "dflt").value, "dflt");
  EXPECT_EQ(readValue("S", "k", directory.path(), "dflt").value, "dflt");
}

// A file may hold more than its size says: /proc's files report 0 bytes. A child's argument list,
// read through /proc, is such a file with content of the test's choosing; the value after the
// first line shows that the reader went on past the size it was told.
TEST(ProfileReadTest, FileLargerThanItsReportedSizeIsReadWhole) {
  const std::string value(300, 'v');
  // The closing line break matters: in cmdline a NUL and the next argument, "30", follow this
  // text, and without the break they would run on into the value of k.
  const std::string arguments = "[S]\nfirst=1\nk=" + value + "\n";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The text is passed as the program's own name, argument zero, which sleep does not act on.
  // Thirty seconds keep the child alive during the read and bound its life if the kill is not
  // reached. If the program cannot be started, _exit keeps the child from running on through the
  // test program.
  if (child == 0) {
    ::execl("/bin/sleep", arguments.c_str(), "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The wait below gives up after 500 tries of 10 ms, about 5 seconds, so a child that never
  // starts the program makes the comparison fail and does not hang the test.
  const std::string file = "/proc/" + std::to_string(child) + "/cmdline";
  // The argument list is the child's own only once it has run the program.
  for (int i = 0; i < 500 && readFileBytes(file).find("first") == std::string::npos; ++i) {
    ::usleep(10000);
  }
  // Large enough for the 300 characters and their NUL, so a short result can only come from the
  // reading and not from the buffer.
  std::array<char, 512> buffer{};
  const std::uint32_t count =
      ProfileFile::readProfileString("S", "k", "", buffer.data(), buffer.size(), file.c_str());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(std::string(buffer.data(), count), value);
}

using test::ProfileWriteCase;

class ProfileWriteTest : public testing::TestWithParam<ProfileWriteCase> {};

TEST_P(ProfileWriteTest, ChangesOnlyWhatItMust) {
  const ProfileWriteCase& c = GetParam();
  ScratchDirectory directory;
  const std::string file = directory / "settings.ini";
  // Scenarios without a file before the call check that the write creates it.
  if (c.fileBefore) writeFileBytes(file, fixture(c.scenario + ".ini"));
  EXPECT_TRUE(ProfileFile::writeProfileString(c.section.c_str(), c.keyArgument(),
                                              c.valueArgument(), file.c_str()));
  // Stops here if no file was made, before its bytes are compared.
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(readFileBytes(file), fixture(c.scenario + ".expected.ini"));
}

// The scenario serves as test name as well as file name, so it must be unique and made of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Golden, ProfileWriteTest, testing::ValuesIn(test::profileWriteCases()),
    [](const testing::TestParamInfo<ProfileWriteCase>& param) { return param.param.scenario; });

// Tabs are part of names: what is set under a name with a tab is found by that name alone. Around
// a value they are white space: the value is written as given and reads back without them.
TEST(ProfileWriteTest, TabbedNamesReadBackAsWritten) {
  ScratchDirectory directory;
  const std::string file = directory / "settings.ini";
  writeFileBytes(file, "[Main]\r\nname=plain\r\n");
  EXPECT_TRUE(ProfileFile::writeProfileString("\tMain", "\tname", "\ttabbed\t", file.c_str()));
  // "\tMain" does not match the existing [Main], so a new section is added at the end and the
  // first one stays untouched.
  EXPECT_EQ(readFileBytes(file), "[Main]\r\nname=plain\r\n[\tMain]\r\n\tname=\ttabbed\t\r\n");
  EXPECT_EQ(readValue("\tMain", "\tname", file).value, "tabbed");
  EXPECT_EQ(readValue("Main", "name", file).value, "plain");
  // The section exists but holds only "name", so the tabbed key is not found there and the default
  // comes back.
  EXPECT_EQ(readValue("Main", "\tname", file, "<default>").value, "<default>");
}

TEST(ProfileWriteTest, WritesValuesExactlyAndNamesTrimmed) {
  ScratchDirectory directory;
  const std::string file = directory / "settings.ini";
  // The spaces around section and key are dropped, while the value keeps its two leading and one
  // trailing space in the file.
  ProfileFile::writeProfileString(" Main ", " key ", "  padded value ", file.c_str());
  // Must land in the section made by " Main " above; a second [Main] would show in the bytes
  // compared next.
  ProfileFile::writeProfileString("Main", "empty", "", file.c_str());
  EXPECT_EQ(readFileBytes(file), "[Main]\r\nkey=  padded value \r\nempty=\r\n");
  // The padding is in the file but is trimmed on reading, so a value with outer spaces does not
  // survive a round trip.
  EXPECT_EQ(readValue("Main", "key", file).value, "padded value");
}

TEST(ProfileWriteTest, EmptyNamesAreOrdinaryNames) {
  ScratchDirectory directory;
  const std::string file = directory / "settings.ini";
  // An empty key is not a null one: null asks for a deletion, while "" names a key and gives the
  // line "=v".
  ProfileFile::writeProfileString("", "", "v", file.c_str());
  EXPECT_EQ(readFileBytes(file), "[]\r\n=v\r\n");
  EXPECT_EQ(readValue("", "", file).value, "v");
}

TEST(ProfileWriteTest, EmptyFileNameOrNullSectionWritesNothing) {
  ScratchDirectory directory;
  const std::string file = directory / "settings.ini";
  EXPECT_FALSE(ProfileFile::writeProfileString("S", "k", "v", ""));
  // Here the file name is usable, so the refusal comes from the null section alone, and no empty
  // file may be left behind.
  EXPECT_FALSE(ProfileFile::writeProfileString(nullptr, "k", "v", file.c_str()));
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(ProfileWriteTest, FileNameWithoutDirectoryIsInTheCurrentDirectory) {
  ScratchDirectory directory;
  // The current directory belongs to the whole process, so it is put back right after the call;
  // later tests would otherwise run inside this scratch directory.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(directory.path());
  ProfileFile::writeProfileString("S", "k", "v", "relative.ini");
  std::filesystem::current_path(previous);
  EXPECT_EQ(readFileBytes(directory / "relative.ini"), "[S]\r\nk=v\r\n");
}

// Tests run as root, which the system lets write anything: a file is read-only by its mode bits.
TEST(ProfileWriteTest, ReadOnlyFileByModeBitsIsLeftAsItWas) {
  ScratchDirectory directory;
  const std::string file = directory / "settings.ini";
  writeFileBytes(file, "[S]\r\nk=old\r\n");
  // Owner and group may read and nobody may write, which is the 0440 checked at the end.
  std::filesystem::permissions(file, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::group_read);
  EXPECT_FALSE(ProfileFile::writeProfileString("S", "k", "new", file.c_str()));
  // A null key deletes the section. Deletions must respect the mode bits just as writes do.
  EXPECT_FALSE(ProfileFile::writeProfileString("S", nullptr, "", file.c_str()));
  EXPECT_EQ(readFileBytes(file), "[S]\r\nk=old\r\n");
  EXPECT_EQ(test::modeBits(file), 0440u);
}

TEST(ProfileWriteTest, MissingDirectoryIsLeftMissing) {
  ScratchDirectory directory;
  const std::string file = directory / "absent/settings.ini";
  // Setting a value, deleting a section and deleting a key all fail, and none of them creates the
  // directory on the way.
  EXPECT_FALSE(ProfileFile::writeProfileString("S", "k", "v", file.c_str()));
  EXPECT_FALSE(ProfileFile::writeProfileString("S", nullptr, "", file.c_str()));
  EXPECT_FALSE(ProfileFile::writeProfileString("S", "k", nullptr, file.c_str()));
  EXPECT_FALSE(std::filesystem::exists(directory / "absent"));
}

TEST(ProfileWriteTest, ReplacementKeepsModeBitsAndLeavesNoTemporaryFile) {
  ScratchDirectory directory;
  const std::string file = directory / "settings.ini";
  writeFileBytes(file, "[S]\r\nk=old\r\n");
  ::chmod(file.c_str(), 0640);
  // The new content takes the place of the old file, so its mode has to be carried over; 0640
  // differs from the 0644 that a new file gets under the common mask 022.
  ProfileFile::writeProfileString("S", "k", "new", file.c_str());
  EXPECT_EQ(test::modeBits(file), 0640u);
  // Exactly one entry may remain, the file itself; a leftover temporary or lock file beside it
  // would make two.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.path()),
                          std::filesystem::directory_iterator()), 1);
}

TEST(ProfileWriteTest, FileCreatedByADeletionGetsTheModeOfAnyNewFile) {
  ScratchDirectory directory;
  const std::string file = directory / "settings.ini";
  // Fixes the mask so that the result does not depend on the caller's: 0666 without the bits of
  // 022 is 0644. The mask is process-wide and is restored after the call.
  const mode_t previous = ::umask(022);
  ProfileFile::writeProfileString("S", nullptr, "", file.c_str());
  ::umask(previous);
  EXPECT_EQ(test::modeBits(file), 0644u);
  // Deleting from a file that does not exist still creates it, with no content.
  EXPECT_EQ(readFileBytes(file), "");
}

TEST(ProfileWriteTest, SymbolicLinkKeepsPointingAtTheChangedFile) {
  ScratchDirectory directory;
  const std::string target = directory / "target.ini";
  const std::string link = directory / "link.ini";
  writeFileBytes(target, "[S]\r\nk=old\r\n");
  std::filesystem::create_symlink(target, link);
  // Written through the link's name. Renaming a new file onto that name would replace the link by
  // a regular file and leave the target with the old value.
  ProfileFile::writeProfileString("S", "k", "new", link.c_str());
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(readFileBytes(target), "[S]\r\nk=new\r\n");
}

// Several processes each rewrite their own keys of one file many times; with the lock held from
// reading to replacing, no process's last write is lost to another's.
TEST(ProfileWriteTest, ConcurrentWritersLoseNoUpdate) {
  // Four processes with five keys each make 20 keys, and 20 rounds make 400 writes to one file.
  constexpr int kProcesses = 4;
  constexpr int kKeys = 5;
  constexpr int kRounds = 20;
  ScratchDirectory directory;
  const std::string file = directory / "shared.ini";
  EXPECT_TRUE(test::runInProcesses(kProcesses, [&](int p) {
    for (int round = 1; round <= kRounds; ++round) {
      for (int k = 0; k < kKeys; ++k) {
        // No two processes share a key, such as p0k0 or p3k4, so a wrong value at the end means
        // that one process put back content it had read before another's write.
        const std::string key = "p" + std::to_string(p) + "k" + std::to_string(k);
        ProfileFile::writeProfileString("Shared", key.c_str(), std::to_string(round).c_str(),
                                        file.c_str());
      }
    }
  }));
  for (int p = 0; p < kProcesses; ++p) {
    for (int k = 0; k < kKeys; ++k) {
      const std::string key = "p" + std::to_string(p) + "k" + std::to_string(k);
      // Only the last round's value, 20, is right. A loss in an earlier round is covered by the
      // next write of the same key and does not show here.
      EXPECT_EQ(readValue("Shared", key.c_str(), file).value, std::to_string(kRounds)) << key;
    }
  }
}

}  // namespace
}  // namespace varnok
