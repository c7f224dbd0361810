// The platform's byte files and temporary files, on real files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/AutomationError.h"
#include "platform/Files.h"
#include "platform/TempFile.h"
#include "platform/TempFiles.h"
#include "tests/CaseName.h"
#include "tests/HttpTestServer.h"

namespace varnok {
namespace {

using test::caseName;
namespace fs = std::filesystem;

// Runs the byte-file and temporary-file services on real files in scratch directories. Refused
// operations form a table: a case prepares a directory and runs one operation, and a shared test
// body checks the error and that the earlier entries are unchanged. The other tests cover writing
// and replacing, permission bits, parent paths, and how temporary files are named and deleted.
// Tests that change the process-wide TMPDIR or file-creation mask put the old value back, because
// both would otherwise reach later tests.
const std::vector<std::uint8_t> kOld = {'o', 'l', 'd'};

// Keeps the permission, set-id and sticky bits and drops the file type. If stat fails, the zeroed
// structure gives 0.
mode_t modeOf(const std::string& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  return status.st_mode & 07777;
}

// Sets the process's file-creation mask for one test.
class ScopedUmask {
 public:
  // umask returns the mask it replaces, which the destructor needs to restore it.
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

// A refused file operation: the error it raises, and the files it must leave as they were.
struct Refusal {
  const char* name;
  // Runs before the snapshot is taken, so whatever it makes belongs to what must stay unchanged.
  std::function<void(const test::ScratchDirectory&)> prepare;
  std::function<void(const test::ScratchDirectory&)> operation;
  // The expected description is looked up from this number, so a case doesn't repeat the text.
  std::int32_t error;
  friend void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }
};

class FilesRefusalTest : public ::testing::TestWithParam<Refusal> {
 protected:
  // gtest builds a new fixture for each case, so no case sees another's files.
  test::ScratchDirectory dir_;
};

TEST_P(FilesRefusalTest, RaisesThePlatformErrorAndChangesNothing) {
  GetParam().prepare(dir_);
  // The contents of the regular files (reading a FIFO would wait for a writer), the kinds of all.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> before;
  std::vector<std::pair<std::string, fs::file_type>> kinds;
  for (const auto& name : test::entriesOf(dir_.path())) {
    // symlink_status doesn't follow links, so the kind recorded is that of the entry itself.
    kinds.emplace_back(name, fs::symlink_status(dir_ / name).type());
    if (fs::is_regular_file(dir_ / name)) before.emplace_back(name, test::readBytes(dir_ / name));
  }
  try {
    GetParam().operation(dir_);
    // FAIL returns from the test, so the comparisons below run only after an error was raised.
    FAIL() << "no error";
  } catch (const AutomationError& error) {
    EXPECT_EQ(error.number(), GetParam().error);
    EXPECT_EQ(error.description(), PlatformError::description(GetParam().error));
  }
  for (const auto& [name, contents] : before) EXPECT_EQ(test::readBytes(dir_ / name), contents) << name;
  // Covers the directories and FIFOs whose contents were not read, and catches an entry that was
  // deleted or replaced by another kind.
  for (const auto& [name, kind] : kinds) EXPECT_EQ(fs::symlink_status(dir_ / name).type(), kind) << name;
}

// Mode 0404: readable, with no write bit.
void readOnlyOld(const test::ScratchDirectory& dir) {
  test::writeBytes(dir / "old", kOld);
  fs::permissions(dir / "old", fs::perms::owner_read | fs::perms::others_read);
}
void plainOld(const test::ScratchDirectory& dir) { test::writeBytes(dir / "old", kOld); }
// Makes a directory and also a file to move, so the same setup serves the delete, create and
// replace cases.
void folder(const test::ScratchDirectory& dir) {
  fs::create_directory(dir / "folder");
  test::writeBytes(dir / "new", kOld);
}
void nothing(const test::ScratchDirectory&) {}

INSTANTIATE_TEST_SUITE_P(
    Refusals, FilesRefusalTest,
    ::testing::Values(
        Refusal{"DeleteMissing", nothing,
                [](const auto& dir) { Files::deleteFile(dir / "none"); }, PlatformError::kFileNotFound},
        Refusal{"DeleteReadOnly", readOnlyOld,
                [](const auto& dir) { Files::deleteFile(dir / "old"); },
                PlatformError::kPathFileAccessError},
        Refusal{"DeleteDirectory", folder,
                [](const auto& dir) { Files::deleteFile(dir / "folder"); },
                PlatformError::kPathFileAccessError},
        Refusal{"ReadMissing", nothing,
                [](const auto& dir) { Files::readWholeFile(dir / "none"); },
                PlatformError::kFileNotFound},
        Refusal{"CreateInMissingDirectory", nothing,
                [](const auto& dir) { Files::OutputFile::create(dir / "none/file"); },
                PlatformError::kPathNotFound},
        Refusal{"CreateOverReadOnly", readOnlyOld,
                [](const auto& dir) { Files::OutputFile::create(dir / "old"); },
                PlatformError::kPathFileAccessError},
        Refusal{"CreateOverDirectory", folder,
                [](const auto& dir) { Files::OutputFile::create(dir / "folder"); },
                PlatformError::kPathFileAccessError},
        Refusal{"CreateWithZeroByte", plainOld,
                [](const auto& dir) { Files::OutputFile::create(dir / std::string("old\0x", 5)); },
                PlatformError::kBadFileNameOrNumber},
        Refusal{"CreateEmptyPath", nothing, [](const auto&) { Files::OutputFile::create(""); },
                PlatformError::kPathFileAccessError},
        Refusal{"ReplaceReadOnly",
                [](const auto& dir) {
                  readOnlyOld(dir);
                  test::writeBytes(dir / "new", {'n'});
                },
                [](const auto& dir) { Files::replaceFile(dir / "new", dir / "old"); },
                PlatformError::kPathFileAccessError},
        Refusal{"ReplaceDirectory", folder,
                [](const auto& dir) { Files::replaceFile(dir / "new", dir / "folder"); },
                PlatformError::kPathFileAccessError},
        Refusal{"ReplaceFifo",
                [](const auto& dir) {
                  ::mkfifo((dir / "pipe").c_str(), 0666);
                  test::writeBytes(dir / "new", {'n'});
                },
                [](const auto& dir) { Files::replaceFile(dir / "new", dir / "pipe"); },
                PlatformError::kPathFileAccessError},
        Refusal{"AppendToFullDevice", nothing,
                [](const auto&) {
                  // A device is no file that create opens: the descriptor is handed over.
                  auto file = Files::OutputFile::adopt(::open("/dev/full", O_WRONLY | O_CLOEXEC));
                  file.append(std::vector<std::uint8_t>(10, 1));
                  file.close();
                },
                PlatformError::kDiskFull}),
    caseName<Refusal>);

TEST(FilesTest, WrittenBytesReadBackAndMoveInOneStep) {
  test::ScratchDirectory dir;
  // At 5000 bytes the target is longer than the 4 that replace it, so any leftover of the old
  // contents would show.
  test::writeBytes(dir / "target", std::vector<std::uint8_t>(5000, 7));
  {
    auto file = Files::OutputFile::create(dir / "new");
    file.append(std::vector<std::uint8_t>{0, 1, 2});
    file.append(std::vector<std::uint8_t>{});
    file.append(std::vector<std::uint8_t>{255});
    file.close();
    // A second close must do nothing.
    file.close();
  }
  EXPECT_EQ(Files::readWholeFile(dir / "new"), (std::vector<std::uint8_t>{0, 1, 2, 255}));
  Files::replaceFile(dir / "new", dir / "target");
  EXPECT_EQ(test::readBytes(dir / "target"), (std::vector<std::uint8_t>{0, 1, 2, 255}));
  // After the move the source name is gone and no helper file stays behind.
  EXPECT_EQ(test::entriesOf(dir.path()), std::vector<std::string>{"target"});
}

// Root may write any file; the platform still goes by the permission bits.
TEST(FilesTest, ReadOnlyIsDecidedFromTheModeBits) {
  test::ScratchDirectory dir;
  test::writeBytes(dir / "f", kOld);
  fs::create_directory(dir / "d");
  const struct {
    fs::perms perms;
    bool readOnly;
  } cases[] = {{fs::perms::owner_read, true},
               {fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, true},
               {fs::perms::owner_write, false},
               {fs::perms::others_write, false},
               {fs::perms::none, true}};
  // One write bit is enough to make a file writable, even one for others alone, so mode 0 counts
  // as read-only.
  for (const auto& c : cases) {
    fs::permissions(dir / "f", c.perms);
    EXPECT_EQ(Files::isReadOnly(dir / "f"), c.readOnly) << static_cast<int>(c.perms);
  }
  // A directory and a missing path answer false instead of raising an error.
  EXPECT_FALSE(Files::isReadOnly(dir / "d"));
  EXPECT_FALSE(Files::isReadOnly(dir / "missing"));
  EXPECT_TRUE(Files::fileExists(dir / "f"));
  EXPECT_FALSE(Files::fileExists(dir / "d"));
  EXPECT_TRUE(Files::isDirectory(dir / "d"));
}

TEST(FilesTest, ParentDirectory) {
  EXPECT_EQ(Files::parentDirectory("/a/b/c.txt"), "/a/b");
  EXPECT_EQ(Files::parentDirectory("b/c"), "b");
  // A bare name gives the current directory, and a file in the root gives the slash itself, not an
  // empty string.
  EXPECT_EQ(Files::parentDirectory("c.txt"), ".");
  EXPECT_EQ(Files::parentDirectory("/c.txt"), "/");
}

class TempFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* previous = std::getenv("TMPDIR");
    hadTmpdir_ = previous != nullptr;
    // Copied because a later setenv may overwrite the text getenv points to.
    if (previous) previous_ = previous;
  }
  void TearDown() override {
    if (hadTmpdir_) {
      ::setenv("TMPDIR", previous_.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  // Kept apart from the value because a variable that was unset must be removed again, not set to
  // an empty text.
  bool hadTmpdir_ = false;
  std::string previous_;
};

TEST_F(TempFilesTest, DirectoryIsTmpdirElseTmp) {
  ::setenv("TMPDIR", "/var/somewhere", 1);
  // The result ends in one slash whether or not TMPDIR does.
  EXPECT_EQ(TempFiles::directory(), "/var/somewhere/");
  ::setenv("TMPDIR", "/var/somewhere/", 1);
  EXPECT_EQ(TempFiles::directory(), "/var/somewhere/");
  ::setenv("TMPDIR", "", 1);
  // An empty TMPDIR counts as unset.
  EXPECT_EQ(TempFiles::directory(), "/tmp/");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(TempFiles::directory(), "/tmp/");
}

TEST_F(TempFilesTest, CreatesNewEmptyFilesUnderUniqueNames) {
  test::ScratchDirectory dir;
  // With a mask of 0 nothing is taken from the modes, so 0600 and 0666 show what each permission
  // choice asks for.
  ScopedUmask open(0);
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    const std::string path = TempFiles::createUnique(dir.path(), "hr", TempFiles::Permissions::OwnerOnly);
    ASSERT_TRUE(path.starts_with(dir.path() + "/hr")) << path;
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_EQ(modeOf(path), 0600u);
    names.insert(path);
  }
  // The files stay in place during the loop, so each call had to find a name not yet in use.
  EXPECT_EQ(names.size(), 50u);
  // The directory may come with a trailing slash, as here, or without one, as above.
  const std::string shared = TempFiles::createUnique(dir.path() + "/", "vk", TempFiles::Permissions::AsNewFile);
  EXPECT_EQ(modeOf(shared), 0666u);
  // Failure is reported as an empty path, not as an error raised.
  EXPECT_EQ(TempFiles::createUnique(dir / "missing", "hr", TempFiles::Permissions::OwnerOnly), "");
}

TEST(TempFileTest, IsDeletedUnlessRemovedOrKept) {
  test::ScratchDirectory dir;
  {
    // Neither kept nor removed, so leaving the block deletes it although it was not closed.
    TempFile dropped(dir / "dropped");
    dropped.append(kOld);
  }
  {
    TempFile kept(dir / "kept");
    kept.append(kOld);
    kept.close();
    kept.keep();
  }
  {
    TempFile removed(dir / "removed");
    // Ends the object's claim on the name; deleting again at the end of the block would take the
    // file written next.
    removed.remove();
    test::writeBytes(dir / "removed", kOld);  // someone else's file of that name stays
  }
  EXPECT_EQ(test::entriesOf(dir.path()), (std::vector<std::string>{"kept", "removed"}));
  EXPECT_EQ(test::readBytes(dir / "kept"), kOld);
}

}  // namespace
}  // namespace varnok
