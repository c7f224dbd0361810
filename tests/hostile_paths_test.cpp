// What another local user can do to a privileged caller's INI files and logs: plant links, swap a
// folder for a link, pre-create names, hold locks, put a FIFO where a log goes. The service side
// runs as root (as CI does); the other user is a child process that dropped to an account of its
// own. Every race runs a bounded number of rounds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/AppendFile.h"
#include "platform/AutomationError.h"
#include "platform/ProfileFile.h"
#include "settings/INIUtil.h"
#include "tests/ChildProcesses.h"
#include "tests/IniTestFiles.h"
#include "tests/OtherUsers.h"
#include "tests/ScratchDirectory.h"

namespace varnok {
namespace {

namespace fs = std::filesystem;
using test::describe;
using test::iniFor;
using test::Outcome;
using test::readFileBytes;
using test::runInChild;
using test::writeFileBytes;

constexpr uid_t kOther = 4343;
constexpr gid_t kOtherGroup = 4343;
constexpr gid_t kStaff = 4344;  // a group the other user shares with the service's folder

bool becomeOther() { return test::becomeUser(kOther, kOtherGroup, {kStaff}); }

// Runs `work` as the other user in a child process; true when it returned true.
bool asOther(const std::function<bool()>& work) {
  const Outcome outcome = runInChild([&] { return becomeOther() && work(); });
  return outcome == Outcome::Succeeded;
}

// The folders of a machine where a root service shares folders with other users:
//  - `sticky`: world-writable with the sticky bit, as /tmp;
//  - `group`: root's, writable by the staff group the other user is in;
//  - `own`: the other user's own folder;
//  - `secret`: root's alone, holding `secret/passwd`, a file root keeps for itself.
class HostileUserTest : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user against a root caller needs root";
    ::chmod(scratch_.path().c_str(), 0755);
    makeFolder(sticky, 01777, 0, 0);
    makeFolder(group, 0770, 0, kStaff);
    makeFolder(own, 0755, kOther, kOtherGroup);
    makeFolder(secret, 0700, 0, 0);
    writeFileBytes(passwd, kPasswd);
  }

  void makeFolder(const std::string& path, mode_t mode, uid_t owner, gid_t owningGroup) {
    fs::create_directory(path);
    ASSERT_EQ(::chown(path.c_str(), owner, owningGroup), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }

  // What `folder` holds now, but the names in `allowed`.
  static std::vector<std::string> unexpectedIn(const std::string& folder,
                                               const std::vector<std::string>& allowed) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) names.push_back(name);
    }
    return names;
  }

  static constexpr const char* kPasswd = "[Main]\r\nk=root's secret\r\n";
  test::ScratchDirectory scratch_;
  const std::string sticky = scratch_ / "sticky";
  const std::string group = scratch_ / "group";
  const std::string own = scratch_ / "own";
  const std::string secret = scratch_ / "secret";
  const std::string passwd = secret + "/passwd";
};

// --- links ---

enum class Member { SetIniS, GetIniS, DelIniKey, AppendLine };

const char* nameOf(Member member) {
  switch (member) {
    case Member::SetIniS: return "SetIniS";
    case Member::GetIniS: return "GetIniS";
    case Member::DelIniKey: return "DelIniKey";
    case Member::AppendLine: return "AppendLine";
  }
  return "?";
}

// Calls `member` on `path` as the service does; false when the call raised.
bool call(Member member, const std::string& path, Text* read = nullptr) {
  try {
    switch (member) {
      case Member::SetIniS: iniFor(path).SetIniS(u"Main", u"k", u"service value"); break;
      case Member::GetIniS: {
        const Text value = iniFor(path).GetIniS(u"Main", u"k", u"dflt");
        if (read != nullptr) *read = value;
        break;
      }
      case Member::DelIniKey: iniFor(path).DelIniKey(u"Main", u"k"); break;
      case Member::AppendLine: {
        AppendFile log(Text::fromUtf8(path));
        log.writeLine(u"service line");
        log.close();
        break;
      }
    }
    return true;
  } catch (const AutomationError&) {
    return false;
  }
}

enum class Folder { Sticky, Group, OthersOwn };
enum class LinkOwner { Other, Service };

struct LinkCase {
  Folder folder;
  LinkOwner linkOwner;
  bool dangling;  // the link names a file yet to be made in root's own folder
  Member member;
};

std::string caseName(const testing::TestParamInfo<LinkCase>& info) {
  const LinkCase& c = info.param;
  static const char* folders[] = {"Sticky", "Group", "OthersOwn"};
  return std::string(folders[static_cast<int>(c.folder)]) +
         (c.linkOwner == LinkOwner::Other ? "OthersLink" : "ServicesLink") +
         (c.dangling ? "Dangling" : "ToRootsFile") + nameOf(c.member);
}

class PlantedLinkTest : public HostileUserTest, public testing::WithParamInterface<LinkCase> {
 protected:
  std::string folderOf(Folder folder) const {
    switch (folder) {
      case Folder::Sticky: return sticky;
      case Folder::Group: return group;
      case Folder::OthersOwn: return own;
    }
    return {};
  }
};

// A link in a folder others may write is followed only when its owner is the caller or the
// folder's owner; a missing file is never created through a link. A refused link answers as a
// file that cannot be read or written: reads give the default, writes change nothing, a log
// cannot be opened.
TEST_P(PlantedLinkTest, IsFollowedOnlyWhereItsOwnerCouldBeTrusted) {
  const LinkCase& c = GetParam();
  const std::string folder = folderOf(c.folder);
  const std::string target = c.dangling ? secret + "/evil" : passwd;
  const std::string link = folder + "/app.ini";
  if (c.linkOwner == LinkOwner::Other) {
    ASSERT_TRUE(asOther([&] { return ::symlink(target.c_str(), link.c_str()) == 0; }));
  } else {
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  }
  // The kernel's rule: a link is trusted when its owner is the caller or the folder's.
  const bool trusted = c.linkOwner == LinkOwner::Service || c.folder == Folder::OthersOwn;

  Text read;
  const bool succeeded = call(c.member, link, &read);

  if (c.dangling) {
    EXPECT_FALSE(fs::exists(target)) << "a file was created through a dangling link";
    if (c.member == Member::AppendLine) {
      EXPECT_FALSE(succeeded);
    }
    if (c.member == Member::GetIniS) {
      EXPECT_EQ(read, Text(u"dflt"));
    }
    return;
  }
  const std::string content = readFileBytes(passwd);
  switch (c.member) {
    case Member::SetIniS:
      EXPECT_EQ(content != kPasswd, trusted) << content;
      break;
    case Member::GetIniS:
      EXPECT_EQ(read, trusted ? Text(u"root's secret") : Text(u"dflt"));
      EXPECT_EQ(content, kPasswd);
      break;
    case Member::DelIniKey:
      EXPECT_EQ(content != kPasswd, trusted) << content;
      break;
    case Member::AppendLine:
      EXPECT_EQ(succeeded, trusted);
      EXPECT_EQ(content != kPasswd, trusted) << content;
      break;
  }
  EXPECT_TRUE(fs::is_symlink(link)) << "the link itself was replaced";
}

std::vector<LinkCase> linkCases() {
  std::vector<LinkCase> cases;
  for (const Member member : {Member::SetIniS, Member::GetIniS, Member::DelIniKey, Member::AppendLine}) {
    for (const bool dangling : {false, true}) {
      cases.push_back({Folder::Sticky, LinkOwner::Other, dangling, member});
      cases.push_back({Folder::Group, LinkOwner::Other, dangling, member});
      cases.push_back({Folder::OthersOwn, LinkOwner::Other, dangling, member});
    }
    cases.push_back({Folder::Sticky, LinkOwner::Service, false, member});
    cases.push_back({Folder::Group, LinkOwner::Service, false, member});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Links, PlantedLinkTest, testing::ValuesIn(linkCases()), caseName);

// A link in a folder further up the path is judged by the same rule: another user's link to
// root's folder in the shared folder is not followed.
TEST_F(HostileUserTest, LinkedFolderOfAnotherUserIsNotFollowed) {
  const std::string link = group + "/d";
  ASSERT_TRUE(asOther([&] { return ::symlink(secret.c_str(), link.c_str()) == 0; }));
  for (const Member member : {Member::SetIniS, Member::GetIniS, Member::AppendLine}) {
    call(member, link + "/app.ini");
  }
  EXPECT_EQ(unexpectedIn(secret, {"passwd"}), std::vector<std::string>{});
}

// The other user keeps swapping its folder `group/d` with a link to root's folder while root
// writes `group/d/app.ini`: nothing may ever land in root's folder, and root's temporary files
// never stay behind in either. Most writes meet no folder or the link and fail; root writes until
// 300 have reached the real folder, or for 30 s (each landed write waits for the disk, which a
// busy machine makes slow), and at least 20 must have landed for the race to have been run.
TEST_F(HostileUserTest, FolderSwappedForALinkDuringWritesSendsNothingElsewhere) {
  constexpr int kLandedWrites = 300;
  constexpr int kFewestLandedWrites = 20;
  constexpr auto kLimit = std::chrono::seconds(30);
  const std::string d = group + "/d";
  int started[2];
  ASSERT_EQ(::pipe(started), 0);
  const pid_t swapper = ::fork();
  if (swapper == 0) {
    ::close(started[0]);
    if (!becomeOther()) ::_exit(1);
    const std::string folder = group + "/d.folder";
    const std::string link = group + "/d.link";
    if (::mkdir(folder.c_str(), 0777) != 0 || ::chmod(folder.c_str(), 0777) != 0 ||
        ::symlink(secret.c_str(), link.c_str()) != 0) {
      ::_exit(1);
    }
    if (::write(started[1], "s", 1) != 1) ::_exit(1);
    for (;;) {
      // `d` is the real folder, then nothing, then the link, then nothing again.
      if (::rename(folder.c_str(), d.c_str()) == 0) ::rename(d.c_str(), folder.c_str());
      if (::rename(link.c_str(), d.c_str()) == 0) ::rename(d.c_str(), link.c_str());
    }
  }
  ::close(started[1]);
  char byte = 0;
  const bool swapping = ::read(started[0], &byte, 1) == 1;
  ::close(started[0]);
  int landed = 0;
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  const std::string file = d + "/app.ini";
  for (int w = 0; swapping && landed < kLandedWrites && std::chrono::steady_clock::now() < deadline;
       ++w) {
    // A new value each time: a write that changes nothing replaces nothing.
    const std::string key = "k" + std::to_string(w % 7);
    const std::string value = "root's value " + std::to_string(w);
    landed += ProfileFile::writeProfileString("Main", key.c_str(), value.c_str(), file.c_str());
  }
  ::kill(swapper, SIGKILL);
  ::waitpid(swapper, nullptr, 0);
  ASSERT_TRUE(swapping) << "the other user could not set up its folders";
  EXPECT_GE(landed, kFewestLandedWrites) << "writes that reached the real folder in the time given";
  EXPECT_EQ(unexpectedIn(secret, {"passwd"}), std::vector<std::string>{});
  // The swapper may have been stopped between its two renames, its folder then named `d`.
  const std::string folder = fs::exists(group + "/d.folder") ? group + "/d.folder" : d;
  EXPECT_EQ(unexpectedIn(folder, {"app.ini"}), std::vector<std::string>{});
}

// --- names another user may take first ---

// The other user pre-creates, as links to root's file, every temporary name that a writer with a
// predictable pattern (its process number and a count) would use. Root's write must still land,
// and the links and their target stay as they were.
TEST_F(HostileUserTest, PlantedTemporaryNamesNeitherStopNorRedirectAWrite) {
  const std::string file = sticky + "/svc.ini";
  writeFileBytes(file, "[Main]\r\nk=old\r\n");
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t writer = ::fork();
  if (writer == 0) {
    ::close(go[1]);
    char byte = 0;
    if (::read(go[0], &byte, 1) != 1) ::_exit(1);
    iniFor(file).SetIniS(u"Main", u"k", u"new");
    ::_exit(0);
  }
  ::close(go[0]);
  const bool planted = asOther([&] {
    for (int count = 0; count <= 200; ++count) {
      const std::string name =
          file + ".varnok-tmp-" + std::to_string(writer) + "-" + std::to_string(count);
      if (::symlink(passwd.c_str(), name.c_str()) != 0) return false;
    }
    return true;
  });
  EXPECT_EQ(::write(go[1], "g", 1), 1);
  ::close(go[1]);
  int status = 0;
  ::waitpid(writer, &status, 0);
  ASSERT_TRUE(planted);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(readFileBytes(file), "[Main]\r\nk=new\r\n") << "the write was dropped";
  EXPECT_EQ(readFileBytes(passwd), kPasswd);
}

// --- locks ---

// The other user, who may only read root's settings file, holds an exclusive flock on it and on
// its folder. Reads answer at once; a write waits a bounded time, then gives up and leaves the
// file as it was; once the lock is let go, writes work again.
TEST_F(HostileUserTest, LockHeldByAReaderDelaysWritesOnlyForABoundedTime) {
  const std::string folder = scratch_ / "readable";
  makeFolder(folder, 0755, 0, 0);
  const std::string file = folder + "/app.ini";
  writeFileBytes(file, "[Main]\r\nk=1\r\n");
  int held[2];
  int release[2];
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    ::close(held[0]);
    ::close(release[1]);
    if (!becomeOther()) ::_exit(1);
    const int fileLock = ::open(file.c_str(), O_RDONLY);
    const int folderLock = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (::flock(fileLock, LOCK_EX) != 0 || ::flock(folderLock, LOCK_EX) != 0) ::_exit(1);
    if (::write(held[1], "h", 1) != 1) ::_exit(1);
    char byte = 0;
    // Until the test lets go, or ends: either way the read returns.
    ::_exit(::read(release[0], &byte, 1) >= 0 ? 0 : 1);
  }
  ::close(held[1]);
  ::close(release[0]);
  char byte = 0;
  ASSERT_EQ(::read(held[0], &byte, 1), 1) << "the other user could not take the locks";

  const Outcome reading = runInChild(
      [&] { return iniFor(file).GetIniS(u"Main", u"k", u"dflt") == Text(u"1"); },
      std::chrono::seconds(5));
  EXPECT_EQ(reading, Outcome::Succeeded) << "a read of a present key: " << describe(reading);
  const Outcome writing = runInChild(
      [&] {
        std::thread seeding([&] { iniFor(file).GetIniS(u"Main", u"missing", u"dflt"); });
        iniFor(file).SetIniS(u"Main", u"k", u"2");
        seeding.join();
        return true;
      },
      std::chrono::seconds(30));
  EXPECT_EQ(writing, Outcome::Succeeded) << "writes while the lock is held: " << describe(writing);
  EXPECT_EQ(readFileBytes(file), "[Main]\r\nk=1\r\n");

  ::close(release[1]);
  ::waitpid(holder, nullptr, 0);
  iniFor(file).SetIniS(u"Main", u"k", u"3");
  EXPECT_EQ(readFileBytes(file), "[Main]\r\nk=3\r\n");
}

// --- logs that are not files ---

// A FIFO the other user made where root's log goes: the append fails at once, as for a log that
// cannot be opened, and never waits for a reader.
TEST_F(HostileUserTest, FifoInPlaceOfALogFailsAtOnce) {
  const std::string log = sticky + "/Data.log";
  ASSERT_TRUE(asOther([&] { return ::mkfifo(log.c_str(), 0666) == 0; }));
  const Outcome outcome = runInChild([&] { return !call(Member::AppendLine, log); },
                                     std::chrono::seconds(5));
  EXPECT_EQ(outcome, Outcome::Succeeded) << describe(outcome);
  struct stat status {};
  ASSERT_EQ(::lstat(log.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

}  // namespace
}  // namespace varnok
