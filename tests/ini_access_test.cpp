// INI files and who may touch them: callers of other users, paths that name no regular file, and
// the writers' lock where flock is emulated with record locks (NFS).
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/ProfileFile.h"
#include "settings/INIUtil.h"
#include "tests/ChildProcesses.h"
#include "tests/IniTestFiles.h"
#include "tests/OtherUsers.h"
#include "tests/ScratchDirectory.h"
#include "tests/SmallFileSystem.h"

// --- flock as NFS gives it ---
//
// On NFS the client emulates flock with the server's record locks, and an exclusive record lock
// needs a descriptor open for writing: flock(LOCK_EX) on a read-only descriptor of a file fails
// with EBADF. No NFS server can be had on a test machine, so while `emulatingNfsLocks` is set, this
// program's flock, which the library's calls reach before the C library's, refuses that on files
// and hands everything else on (directories, which NFS does not lock on the server, included).
namespace {
std::atomic<bool> emulatingNfsLocks{false};
std::atomic<int> emulatedLockCalls{0};
}  // namespace

extern "C" int flock(int fd, int operation) noexcept {
  using Flock = int (*)(int, int);
  static const auto systemFlock = reinterpret_cast<Flock>(::dlsym(RTLD_NEXT, "flock"));
  struct stat status {};
  if (emulatingNfsLocks && ::fstat(fd, &status) == 0 && !S_ISDIR(status.st_mode)) {
    ++emulatedLockCalls;
    if ((operation & LOCK_EX) != 0 && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
      errno = EBADF;
      return -1;
    }
  }
  return systemFlock(fd, operation);
}

namespace varnok {
namespace {

namespace fs = std::filesystem;
using test::readFileBytes;
using test::ScratchDirectory;
using test::writeFileBytes;

using test::becomeUser;
using test::describe;
using test::iniFor;
using test::keyName;
using test::Outcome;
using test::runInChild;

// The names in `directory`, sorted.
std::vector<std::string> namesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// --- other users ---

// Users and groups of no account: only their numbers matter.
constexpr uid_t kOwner = 4242;
constexpr uid_t kCaller = 4243;
constexpr gid_t kOwnerGroup = 4242;
constexpr gid_t kCallerGroup = 4243;
constexpr gid_t kSharedGroup = 4244;
constexpr uid_t kRoot = 0;

struct OwnerCase {
  const char* name;
  uid_t fileOwner;
  gid_t fileGroup;
  mode_t fileMode;
  bool folderWritable;  // the folder is root's, 0777 (anyone may write it) or else 0755
  uid_t caller;         // the caller's group is its own; kRoot keeps root's
  std::vector<gid_t> callerGroups;
  bool written;  // whether the caller's writes take effect
};

void PrintTo(const OwnerCase& c, std::ostream* out) { *out << c.name; }

class IniOwnerTest : public testing::TestWithParam<OwnerCase> {};

// A caller writes a file of its own or of another user; the write takes effect exactly when the
// system lets the caller write that file (root: when any write bit is set) and the file can be
// replaced whole by one that keeps its owner, group and mode, which it keeps either way.
TEST_P(IniOwnerTest, WritesOnlyWhatTheCallerMayWriteAndKeepsTheOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as other users needs root";
  const OwnerCase& c = GetParam();
  ScratchDirectory scratch;
  ::chmod(scratch.path().c_str(), 0755);
  const std::string folder = scratch / "shared";
  fs::create_directory(folder);
  ::chmod(folder.c_str(), c.folderWritable ? 0777 : 0755);
  const std::string file = folder + "/settings.ini";
  const std::string old = "[Main]\r\nk=old\r\n";
  writeFileBytes(file, old);
  ASSERT_EQ(::chown(file.c_str(), c.fileOwner, c.fileGroup), 0);
  ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);

  const Outcome outcome = runInChild([&] {
    if (c.caller != kRoot && !becomeUser(c.caller, kCallerGroup, c.callerGroups)) return false;
    INIUtil ini = iniFor(file);
    ini.SetIniS(u"Main", u"k", u"new");
    // A missing key is written back with the default, which comes back whether or not it was.
    return ini.GetIniS(u"Main", u"seeded", u"dflt") == Text(u"dflt");
  });
  EXPECT_EQ(outcome, Outcome::Succeeded) << describe(outcome);

  EXPECT_EQ(readFileBytes(file), c.written ? "[Main]\r\nk=new\r\nseeded=dflt\r\n" : old);
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, c.fileOwner);
  EXPECT_EQ(after.st_gid, c.fileGroup);
  EXPECT_EQ(after.st_mode & 07777, c.fileMode);
  EXPECT_EQ(namesIn(folder), std::vector<std::string>{"settings.ini"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IniOwnerTest,
    testing::Values(
        OwnerCase{"OtherUsersFile", kOwner, kOwnerGroup, 0644, true, kCaller, {}, false},
        OwnerCase{"OtherUsersPrivateFile", kOwner, kOwnerGroup, 0600, true, kCaller, {}, false},
        OwnerCase{"OwnersGroupNotTheCallers", kOwner, kSharedGroup, 0664, true, kCaller, {}, false},
        // Another user's file the caller may write: a new file could not keep its owner, and a
        // rewrite in place could be torn by a kill, so it is left alone.
        OwnerCase{"GroupWritable", kOwner, kSharedGroup, 0664, true, kCaller, {kSharedGroup}, false},
        OwnerCase{"WorldWritable", kOwner, kOwnerGroup, 0666, true, kCaller, {}, false},
        OwnerCase{"GroupWritableInAFolderTheCallerMayNotWrite", kOwner, kSharedGroup, 0664, false,
                  kCaller, {kSharedGroup}, false},
        OwnerCase{"OwnFile", kCaller, kCallerGroup, 0644, true, kCaller, {}, true},
        OwnerCase{"OwnFileInTheCallersOtherGroup", kCaller, kSharedGroup, 0640, true, kCaller,
                  {kSharedGroup}, true},
        OwnerCase{"OwnFileInAGroupTheCallerLeft", kCaller, kSharedGroup, 0640, true, kCaller, {},
                  false},
        OwnerCase{"OwnFileInAFolderTheCallerMayNotWrite", kCaller, kCallerGroup, 0644, false,
                  kCaller, {}, false},
        OwnerCase{"OwnFileWithoutWriteBits", kCaller, kCallerGroup, 0444, true, kCaller, {}, false},
        // Root's folder: root may write it, nobody else may.
        OwnerCase{"RootOnAnotherUsersFile", kOwner, kOwnerGroup, 0644, false, kRoot, {}, true},
        OwnerCase{"RootOnAFileWithoutWriteBits", kOwner, kOwnerGroup, 0444, false, kRoot, {},
                  false}),
    [](const testing::TestParamInfo<OwnerCase>& param) { return std::string(param.param.name); });

// --- paths that name no regular file ---

// What a path names, made in `folder` under the name it returns.
using PathMaker = std::function<std::string(const std::string& folder)>;

struct SpecialPathCase {
  const char* name;
  PathMaker make;
};

void PrintTo(const SpecialPathCase& c, std::ostream* out) { *out << c.name; }

std::string makeFifo(const std::string& folder) {
  const std::string path = folder + "/settings.ini";
  if (::mkfifo(path.c_str(), 0666) != 0) throw std::runtime_error("mkfifo failed");
  return path;
}

class IniSpecialPathTest : public testing::TestWithParam<SpecialPathCase> {};

// Every member answers as for a file it can neither read nor write, without waiting for a peer
// that never comes; what the path names stays as it was.
TEST_P(IniSpecialPathTest, MembersAnswerAsForAnUnusableFileWithoutBlocking) {
  ScratchDirectory folder;
  const std::string path = GetParam().make(folder.path());
  const auto kindOf = [&] { return fs::symlink_status(path).type(); };
  const fs::file_type kindBefore = kindOf();
  const std::vector<std::string> namesBefore = namesIn(folder.path());
  const Outcome outcome = runInChild([&] {
    INIUtil ini = iniFor(path);
    const bool read = ini.GetIniS(u"Main", u"k", u"dflt") == Text(u"dflt");
    ini.SetIniS(u"Main", u"k", u"v");
    ini.DelIniKey(u"Main", u"k");
    ini.DelIniSec(u"Main");
    char buffer[16];
    const bool readDirect = ProfileFile::readProfileString("Main", "k", "d", buffer,
                                                           sizeof buffer, path.c_str()) == 1;
    const bool writesRefused =
        !ProfileFile::writeProfileString("Main", "k", "v", path.c_str()) &&
        !ProfileFile::writeProfileString("Main", "k", nullptr, path.c_str()) &&
        !ProfileFile::writeProfileString("Main", nullptr, "", path.c_str());
    return read && readDirect && writesRefused;
  });
  EXPECT_EQ(outcome, Outcome::Succeeded) << describe(outcome);
  EXPECT_EQ(kindOf(), kindBefore);
  EXPECT_EQ(namesIn(folder.path()), namesBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, IniSpecialPathTest,
    testing::Values(SpecialPathCase{"Fifo", makeFifo},
                    SpecialPathCase{"LinkToAFifo",
                                    [](const std::string& folder) {
                                      makeFifo(folder);
                                      const std::string link = folder + "/link.ini";
                                      fs::create_symlink(folder + "/settings.ini", link);
                                      return link;
                                    }},
                    SpecialPathCase{"Directory",
                                    [](const std::string& folder) {
                                      const std::string path = folder + "/settings.ini";
                                      fs::create_directory(path);
                                      return path;
                                    }}),
    [](const testing::TestParamInfo<SpecialPathCase>& param) {
      return std::string(param.param.name);
    });

// --- the lock on NFS ---

class NfsLocks {
 public:
  NfsLocks() {
    emulatedLockCalls = 0;
    emulatingNfsLocks = true;
  }
  ~NfsLocks() { emulatingNfsLocks = false; }
  NfsLocks(const NfsLocks&) = delete;
  NfsLocks& operator=(const NfsLocks&) = delete;
};

// Where flock is emulated with record locks, writers in several processes still take turns (no
// update is lost), and the next writer still removes the temporary file a killed writer left.
TEST(IniNfsLockTest, ConcurrentWritersTakeTurnsAndLeftoversGo) {
  constexpr int kProcesses = 4;
  constexpr int kKeys = 20;
  ScratchDirectory directory;
  const std::string file = directory / "shared.ini";
  writeFileBytes(file, "[Shared]\r\n");
  writeFileBytes(file + ".varnok-tmp-1-1", "[Shared]\r\nha");  // as a killed writer left it
  const NfsLocks nfs;
  EXPECT_TRUE(test::runInProcesses(kProcesses, [&](int p) {
    INIUtil ini = iniFor(file);
    for (int k = 0; k < kKeys; ++k) {
      ini.SetIniS(u"Shared", keyName(p, k), Text::fromUtf8(std::to_string(k)));
    }
  }));
  INIUtil ini = iniFor(file);
  int missing = 0;
  for (int p = 0; p < kProcesses; ++p) {
    for (int k = 0; k < kKeys; ++k) {
      if (ini.GetIniS(u"Shared", keyName(p, k), u"missing") != Text::fromUtf8(std::to_string(k))) {
        ++missing;
      }
    }
  }
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(namesIn(directory.path()), std::vector<std::string>{"shared.ini"});
  // A write of this process, whose lock calls are counted here, goes through the emulation too.
  ini.SetIniS(u"Shared", u"last", u"1");
  EXPECT_EQ(ini.GetIniS(u"Shared", u"last", u"missing"), Text(u"1"));
  EXPECT_GT(emulatedLockCalls.load(), 0);
}

}  // namespace
}  // namespace varnok
