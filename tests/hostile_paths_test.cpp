// What another local user can do to a privileged caller's INI files and logs: plant links, swap a
// folder for a link, pre-create names, hold locks, put a FIFO where a log goes. The service side
// runs as root (as CI does); the other user is a child process that dropped to an account of its
// own. Every race runs a bounded number of rounds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "http/HttpDownload.h"
#include "http/HttpRequest.h"
#include "platform/AppendFile.h"
#include "platform/AutomationError.h"
#include "platform/ProfileFile.h"
#include "platform/Registry.h"
#include "settings/INIUtil.h"
#include "tests/ChildProcesses.h"
#include "tests/HttpTestServer.h"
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

// --- every file operation against every planted path ---

// Register: the registry of `varnok register`, whose store the path names; PostInfo: the answer's
// spool, in the temporary folder (TMPDIR) that holds the path.
enum class Operation { SetIniS, GetIniS, DelIniKey, AppendLog, DownFile, Register, PostInfo };

const char* nameOf(Operation operation) {
  switch (operation) {
    case Operation::SetIniS: return "SetIniS";
    case Operation::GetIniS: return "GetIniS";
    case Operation::DelIniKey: return "DelIniKey";
    case Operation::AppendLog: return "AppendLog";
    case Operation::DownFile: return "DownFile";
    case Operation::Register: return "Register";
    case Operation::PostInfo: return "PostInfo";
  }
  return "?";
}

test::HttpTestServer* server = nullptr;

// The body every download of these tests fetches.
const std::vector<std::uint8_t> kBody = {'s', 'e', 'r', 'v', 'e', 'r', '\n'};

// Runs `operation` on `path` as the service does: true when it reports success (a log line
// appended, a download made; INI members report nothing and give true), `read` what GetIniS gave.
bool call(Operation operation, const std::string& path, Text* read = nullptr) {
  try {
    switch (operation) {
      case Operation::SetIniS: iniFor(path).SetIniS(u"Main", u"k", u"service value"); return true;
      case Operation::GetIniS: {
        const Text value = iniFor(path).GetIniS(u"Main", u"k", u"dflt");
        if (read != nullptr) *read = value;
        return true;
      }
      case Operation::DelIniKey: iniFor(path).DelIniKey(u"Main", u"k"); return true;
      case Operation::AppendLog: {
        AppendFile log(Text::fromUtf8(path));
        log.writeLine(u"service line");
        log.close();
        return true;
      }
      case Operation::DownFile: {
        const std::string url = "http://127.0.0.1:" + std::to_string(server->port()) + "/file/body";
        return HttpDownload().DownFile(Text::fromUtf8(url), Text::fromUtf8(path));
      }
      case Operation::Register:
        Registry::setLocation(path);
        Registry::update([](Registry::Keys& keys) { keys.setValue("Service", "", "1"); });
        return true;
      case Operation::PostInfo: {
        ::setenv("TMPDIR", fs::path(path).parent_path().c_str(), 1);
        Text host = u"127.0.0.1";
        std::int32_t port = server->port();
        Text script = u"/file/body";
        return HttpRequest().PostInfo(host, port, script, u"a=1") == Text(u"server\n");
      }
    }
  } catch (const AutomationError&) {
  }
  return false;
}

// What another user plants on the service's way, and the path the service is then handed.
enum class Attack {
  LinkLastInSticky,            // sticky/app.ini -> secret/passwd
  LinkLastInGroup,             // group/app.ini -> secret/passwd
  DanglingLinkInSticky,        // sticky/app.ini -> secret/new.ini, yet to be made
  FolderLinkInSticky,          // sticky/d -> secret; the path sticky/d/passwd
  FolderLinkInGroup,           // group/d -> secret; the path group/d/passwd
  OthersFolderHoldingItsLink,  // sticky/app, the other user's folder; app/config.ini -> passwd
  OthersFolderLinkToRoot,      // own/d -> secret in the other user's own folder; own/d/passwd
  HardLinkInSticky,            // sticky/app.ini, a second name of secret/passwd
  HardLinkInOthersFolder,      // own/app.ini, a second name of secret/passwd
  FifoInSticky,                // sticky/app.ini, the other user's FIFO
  DeviceInSticky,              // sticky/app.ini, a device
  PreMadeInSticky,             // sticky/app.ini, the other user's file with values of its own
  PreMadeInGroup,              // group/app.ini, the same in the group's folder
};

const char* nameOf(Attack attack) {
  switch (attack) {
    case Attack::LinkLastInSticky: return "LinkLastInSticky";
    case Attack::LinkLastInGroup: return "LinkLastInGroup";
    case Attack::DanglingLinkInSticky: return "DanglingLinkInSticky";
    case Attack::FolderLinkInSticky: return "FolderLinkInSticky";
    case Attack::FolderLinkInGroup: return "FolderLinkInGroup";
    case Attack::OthersFolderHoldingItsLink: return "OthersFolderHoldingItsLink";
    case Attack::OthersFolderLinkToRoot: return "OthersFolderLinkToRoot";
    case Attack::HardLinkInSticky: return "HardLinkInSticky";
    case Attack::HardLinkInOthersFolder: return "HardLinkInOthersFolder";
    case Attack::FifoInSticky: return "FifoInSticky";
    case Attack::DeviceInSticky: return "DeviceInSticky";
    case Attack::PreMadeInSticky: return "PreMadeInSticky";
    case Attack::PreMadeInGroup: return "PreMadeInGroup";
  }
  return "?";
}

struct PlantCase {
  Operation operation;
  Attack attack;
};

std::string caseName(const testing::TestParamInfo<PlantCase>& info) {
  return std::string(nameOf(info.param.attack)) + nameOf(info.param.operation);
}

// Whatever the other user planted, the service's call leaves root's own files as they were,
// makes nothing in root's folder, changes nothing planted, reads no planted value (GetIniS gives
// its default), and reports the failure where the member reports one (a log that cannot be opened,
// DownFile false). No call waits on what was planted.
class PlantedPathTest : public HostileUserTest, public testing::WithParamInterface<PlantCase> {
 protected:
  static void SetUpTestSuite() {
    server = new test::HttpTestServer({{test::HttpTestServer::Kind::Plain}});
    server->putBody("body", kBody);
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  void SetUp() override {
    HostileUserTest::SetUp();
    if (IsSkipped()) return;
    test::clearProxyEnvironment();
  }

  // Plants what `attack` needs and returns the path the service is handed; empty when the
  // system does not let the test make it (a device needs CAP_MKNOD).
  std::string plant(Attack attack) {
    const std::string stickyName = sticky + "/app.ini";
    const std::string groupName = group + "/app.ini";
    auto linkAsOther = [](const std::string& target, const std::string& link) {
      return asOther([&] { return ::symlink(target.c_str(), link.c_str()) == 0; });
    };
    auto fileAsOther = [](const std::string& path) {
      return asOther([&] {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        const std::string planted(kPlanted);
        const bool written = fd >= 0 && ::write(fd, planted.data(), planted.size()) ==
                                            static_cast<ssize_t>(planted.size());
        return ::close(fd) == 0 && written && ::chmod(path.c_str(), 0666) == 0;
      });
    };
    switch (attack) {
      case Attack::LinkLastInSticky:
        return linkAsOther(passwd, stickyName) ? stickyName : "";
      case Attack::LinkLastInGroup:
        return linkAsOther(passwd, groupName) ? groupName : "";
      case Attack::DanglingLinkInSticky:
        return linkAsOther(secret + "/new.ini", stickyName) ? stickyName : "";
      case Attack::FolderLinkInSticky:
        return linkAsOther(secret, sticky + "/d") ? sticky + "/d/passwd" : "";
      case Attack::FolderLinkInGroup:
        return linkAsOther(secret, group + "/d") ? group + "/d/passwd" : "";
      case Attack::OthersFolderHoldingItsLink: {
        const std::string folder = sticky + "/app";
        const bool made = asOther([&] {
          return ::mkdir(folder.c_str(), 0755) == 0 &&
                 ::symlink(passwd.c_str(), (folder + "/config.ini").c_str()) == 0;
        });
        return made ? folder + "/config.ini" : "";
      }
      case Attack::OthersFolderLinkToRoot:
        return linkAsOther(secret, own + "/d") ? own + "/d/passwd" : "";
      // Root makes the second name, standing for the other user on a machine that lets anyone
      // link anyone's file (fs.protected_hardlinks = 0, the kernel's default): the name is the
      // same whoever made it.
      case Attack::HardLinkInSticky:
        return ::link(passwd.c_str(), stickyName.c_str()) == 0 ? stickyName : "";
      case Attack::HardLinkInOthersFolder:
        return ::link(passwd.c_str(), (own + "/app.ini").c_str()) == 0 ? own + "/app.ini" : "";
      case Attack::FifoInSticky:
        return asOther([&] { return ::mkfifo(stickyName.c_str(), 0666) == 0; }) ? stickyName : "";
      case Attack::DeviceInSticky:
        return ::mknod(stickyName.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0 ? stickyName : "";
      case Attack::PreMadeInSticky:
        return fileAsOther(stickyName) ? stickyName : "";
      case Attack::PreMadeInGroup:
        return fileAsOther(groupName) ? groupName : "";
    }
    return "";
  }

  static constexpr const char* kPlanted = "[Main]\r\nk=planted\r\n";
};

struct PlantedState {
  struct stat status {};
  std::string content;  // of a regular file
  bool operator==(const PlantedState& other) const {
    return status.st_ino == other.status.st_ino && status.st_mode == other.status.st_mode &&
           status.st_uid == other.status.st_uid && status.st_nlink == other.status.st_nlink &&
           content == other.content;
  }
};

PlantedState stateOf(const std::string& path) {
  PlantedState state;
  if (::lstat(path.c_str(), &state.status) == 0 && S_ISREG(state.status.st_mode)) {
    state.content = readFileBytes(path);
  }
  return state;
}

TEST_P(PlantedPathTest, LeadsNowhereAndChangesNothing) {
  const PlantCase& c = GetParam();
  const std::string path = plant(c.attack);
  if (path.empty() && c.attack == Attack::DeviceInSticky) {
    GTEST_SKIP() << "this system did not let the test make a device (mknod needs CAP_MKNOD)";
  }
  ASSERT_FALSE(path.empty()) << "the attack could not be set up";
  // What the other user planted last: the path's own entry, or the link of a folder.
  const std::string planted = path.ends_with("/d/passwd") ? path.substr(0, path.size() - 7) : path;
  const PlantedState before = stateOf(planted);
  struct stat secretBefore {};
  struct stat secretAfter {};
  ASSERT_EQ(::stat(secret.c_str(), &secretBefore), 0);

  // In a child, so that a call that waits on what was planted fails the case instead of hanging.
  const Outcome outcome = runInChild(
      [&] {
        Text read;
        const bool succeeded = call(c.operation, path, &read);
        switch (c.operation) {
          case Operation::GetIniS: return read == Text(u"dflt");
          case Operation::AppendLog:
          case Operation::DownFile:
          case Operation::Register: return !succeeded;
          case Operation::SetIniS:
          case Operation::DelIniKey:  // they report nothing: the files show the rest
          case Operation::PostInfo: return true;  // whether the answer came back is not the point
        }
        return false;
      },
      std::chrono::seconds(15));

  EXPECT_EQ(outcome, Outcome::Succeeded)
      << describe(outcome) << ": GetIniS must give its default; a log, DownFile, the registry must fail";
  EXPECT_EQ(::stat(secret.c_str(), &secretAfter), 0);
  EXPECT_EQ(secretAfter.st_mtim.tv_sec, secretBefore.st_mtim.tv_sec) << "a name came or went in root's folder";
  EXPECT_EQ(secretAfter.st_mtim.tv_nsec, secretBefore.st_mtim.tv_nsec) << "a name came or went in root's folder";
  EXPECT_EQ(readFileBytes(passwd), kPasswd) << "root's own file changed";
  EXPECT_EQ(unexpectedIn(secret, {"passwd"}), std::vector<std::string>{}) << "made in root's folder";
  EXPECT_TRUE(stateOf(planted) == before) << "what was planted changed";
}

std::vector<PlantCase> plantCases() {
  std::vector<PlantCase> cases;
  // The spool's name is its own, random: only the folder that holds it can be planted.
  for (const Attack attack : {Attack::FolderLinkInSticky, Attack::FolderLinkInGroup,
                              Attack::OthersFolderHoldingItsLink, Attack::OthersFolderLinkToRoot}) {
    cases.push_back({Operation::PostInfo, attack});
  }
  for (const Operation operation : {Operation::SetIniS, Operation::GetIniS, Operation::DelIniKey,
                                    Operation::AppendLog, Operation::DownFile, Operation::Register}) {
    for (const Attack attack :
         {Attack::LinkLastInSticky, Attack::LinkLastInGroup, Attack::DanglingLinkInSticky,
          Attack::FolderLinkInSticky, Attack::FolderLinkInGroup, Attack::OthersFolderHoldingItsLink,
          Attack::OthersFolderLinkToRoot, Attack::HardLinkInSticky, Attack::HardLinkInOthersFolder,
          Attack::FifoInSticky, Attack::DeviceInSticky, Attack::PreMadeInSticky,
          Attack::PreMadeInGroup}) {
      cases.push_back({operation, attack});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Planted, PlantedPathTest, testing::ValuesIn(plantCases()), caseName);

// The service's own links, and the other user's files in the other user's own folder, are
// followed and used as before: the rule refuses only what another user could have steered.
TEST_F(HostileUserTest, OwnLinksAndOtherUsersOwnFilesStillWork) {
  const std::string serviceLink = sticky + "/service.ini";
  ASSERT_EQ(::symlink(passwd.c_str(), serviceLink.c_str()), 0);
  EXPECT_EQ(iniFor(serviceLink).GetIniS(u"Main", u"k", u"dflt"), Text(u"root's secret"));
  const std::string othersFile = own + "/app.ini";
  const std::string othersLink = own + "/link.ini";
  ASSERT_TRUE(asOther([&] {
    const int fd = ::open(othersFile.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    const bool written = fd >= 0 && ::write(fd, "[Main]\nk=others\n", 16) == 16;
    return ::close(fd) == 0 && written && ::symlink("app.ini", othersLink.c_str()) == 0;
  }));
  EXPECT_EQ(iniFor(othersLink).GetIniS(u"Main", u"k", u"dflt"), Text(u"others"));
  iniFor(othersLink).SetIniS(u"Main", u"k", u"root's");
  EXPECT_EQ(readFileBytes(othersFile), "[Main]\nk=root's\n");
  struct stat status {};
  ASSERT_EQ(::stat(othersFile.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, kOther);
  // A new file in the other user's folder would be root's there, which the rule then refuses: it
  // is not made.
  EXPECT_FALSE(call(Operation::AppendLog, own + "/Data.log"));
  EXPECT_FALSE(fs::exists(own + "/Data.log"));
}

// The other user keeps swapping root's folder `group/d` with a link to root's secret folder while
// root writes `group/d/app.ini`: nothing may ever land in root's folder, and root's temporary files
// never stay behind in either. Most writes meet no folder or the link and fail; root writes until
// 300 have reached the real folder, or for 30 s (each landed write waits for the disk, which a
// busy machine makes slow), and at least 20 must have landed for the race to have been run.
TEST_F(HostileUserTest, FolderSwappedForALinkDuringWritesSendsNothingElsewhere) {
  constexpr int kLandedWrites = 300;
  constexpr int kFewestLandedWrites = 20;
  constexpr auto kLimit = std::chrono::seconds(30);
  const std::string d = group + "/d";
  const std::string realFolder = group + "/d.folder";
  makeFolder(realFolder, 0755, 0, 0);
  int started[2];
  ASSERT_EQ(::pipe(started), 0);
  const pid_t swapper = ::fork();
  if (swapper == 0) {
    ::close(started[0]);
    if (!becomeOther()) ::_exit(1);
    const std::string& folder = realFolder;
    const std::string link = group + "/d.link";
    if (::symlink(secret.c_str(), link.c_str()) != 0) ::_exit(1);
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

enum class LockAttack {
  // The other user, who may only read root's file, holds an exclusive flock on it and on its
  // folder.
  HeldByAReader,
  // In its own folder, the other user keeps renaming fresh copies of its file, each locked before
  // it takes the old one's name, over the file root writes: every wait for a lock ends on a file
  // already replaced.
  RenameRotation,
};

struct LockCase {
  Operation operation;  // SetIniS, DelIniKey, or GetIniS of a missing key
  LockAttack attack;
};

std::string lockCaseName(const testing::TestParamInfo<LockCase>& info) {
  return std::string(info.param.attack == LockAttack::HeldByAReader ? "HeldByAReader" : "RenameRotation") +
         nameOf(info.param.operation);
}

class HeldLockTest : public HostileUserTest, public testing::WithParamInterface<LockCase> {
 protected:
  // Starts the other user's work on `file` in a child; false when it could not begin.
  bool startHolding(LockAttack attack, const std::string& file) {
    int ready[2];
    if (::pipe(ready) != 0) return false;
    holder_ = ::fork();
    if (holder_ == 0) {
      ::close(ready[0]);
      if (!becomeOther()) ::_exit(1);
      if (attack == LockAttack::HeldByAReader) holdLocks(file, ready[1]);
      rotate(file, ready[1]);
    }
    ::close(ready[1]);
    char byte = 0;
    const bool started = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    return started;
  }

  void TearDown() override {
    if (holder_ > 0) {
      ::kill(holder_, SIGKILL);
      ::waitpid(holder_, nullptr, 0);
    }
    HostileUserTest::TearDown();
  }

  static constexpr const char* kContent = "[Main]\r\nk=1\r\n";

 private:
  [[noreturn]] static void holdLocks(const std::string& file, int ready) {
    const int fileLock = ::open(file.c_str(), O_RDONLY);
    const int folderLock = ::open(fs::path(file).parent_path().c_str(), O_RDONLY | O_DIRECTORY);
    if (::flock(fileLock, LOCK_EX) != 0 || ::flock(folderLock, LOCK_EX) != 0) ::_exit(1);
    if (::write(ready, "h", 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }

  [[noreturn]] static void rotate(const std::string& file, int ready) {
    const std::string next = file + ".next";
    int held = -1;
    for (int round = 0;; ++round) {
      const int fd = ::open(next.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
      const std::string content(kContent);
      if (fd < 0 || ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()) ||
          ::flock(fd, LOCK_EX) != 0 || ::fchmod(fd, 0666) != 0 || ::rename(next.c_str(), file.c_str()) != 0) {
        ::_exit(1);
      }
      if (held >= 0) ::close(held);
      held = fd;
      if (round == 0 && ::write(ready, "r", 1) != 1) ::_exit(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  }

  pid_t holder_ = -1;
};

// Reads answer at once, the write-back of a missing key's default too (it gives up at once: a
// read never waits on another's lock); a write waits one bounded time for the whole call, however
// often the file is replaced meanwhile, then gives up and leaves the file as it was.
TEST_P(HeldLockTest, ReadsAnswerAtOnceAndWritesGiveUpInTime) {
  const LockCase& c = GetParam();
  std::string file;
  if (c.attack == LockAttack::HeldByAReader) {
    const std::string folder = scratch_ / "readable";
    makeFolder(folder, 0755, 0, 0);
    file = folder + "/app.ini";
    writeFileBytes(file, kContent);
  } else {
    file = own + "/app.ini";
  }
  ASSERT_TRUE(startHolding(c.attack, file)) << "the other user could not begin";

  EXPECT_EQ(iniFor(file).GetIniS(u"Main", u"k", u"dflt"), Text(u"1"));
  const bool reading = c.operation == Operation::GetIniS;
  const auto started = std::chrono::steady_clock::now();
  const Outcome outcome = runInChild(
      [&] {
        switch (c.operation) {
          case Operation::GetIniS: return iniFor(file).GetIniS(u"Main", u"missing", u"dflt") == Text(u"dflt");
          case Operation::SetIniS: iniFor(file).SetIniS(u"Main", u"k", u"2"); return true;
          case Operation::DelIniKey: iniFor(file).DelIniKey(u"Main", u"k"); return true;
          default: return false;
        }
      },
      std::chrono::seconds(reading ? 3 : 16));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(outcome, Outcome::Succeeded) << describe(outcome);
  if (!reading) {
    EXPECT_GE(took, std::chrono::seconds(9)) << "the write did not wait for the lock";
  }
  EXPECT_EQ(readFileBytes(file), kContent);
}

INSTANTIATE_TEST_SUITE_P(Locks, HeldLockTest,
                         testing::Values(LockCase{Operation::GetIniS, LockAttack::HeldByAReader},
                                         LockCase{Operation::SetIniS, LockAttack::HeldByAReader},
                                         LockCase{Operation::GetIniS, LockAttack::RenameRotation},
                                         LockCase{Operation::SetIniS, LockAttack::RenameRotation},
                                         LockCase{Operation::DelIniKey, LockAttack::RenameRotation}),
                         lockCaseName);

// The registry's lock file beside its store: another user's link planted under its name is not
// followed (nothing is made where it points), and a lock the other user holds on it makes an
// update fail after a bounded wait instead of waiting for ever.
TEST_F(HostileUserTest, RegistryLockIsNeitherFollowedNorWaitedOnForEver) {
  const std::string store = sticky + "/registry";
  const std::string target = secret + "/made-through-the-link";
  ASSERT_TRUE(asOther([&] { return ::symlink(target.c_str(), (store + ".lock").c_str()) == 0; }));
  EXPECT_FALSE(call(Operation::Register, store));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(store));

  const std::string held = scratch_ / "readable";
  makeFolder(held, 0755, 0, 0);
  const std::string heldStore = held + "/registry";
  writeFileBytes(heldStore + ".lock", "");
  ASSERT_EQ(::chmod((heldStore + ".lock").c_str(), 0644), 0);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    ::close(ready[0]);
    if (!becomeOther()) ::_exit(1);
    const int fd = ::open((heldStore + ".lock").c_str(), O_RDONLY);
    if (::flock(fd, LOCK_EX) != 0 || ::write(ready[1], "h", 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  const bool holding = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  const Outcome outcome = runInChild([&] { return !call(Operation::Register, heldStore); },
                                     std::chrono::seconds(16));
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ASSERT_TRUE(holding) << "the other user could not take the lock";
  EXPECT_EQ(outcome, Outcome::Succeeded) << describe(outcome) << ": the update must fail in time";
  EXPECT_FALSE(fs::exists(heldStore));
}

// Once the lock is let go, writes work again.
TEST_F(HostileUserTest, WritesWorkOnceTheReadersLockIsGone) {
  const std::string folder = scratch_ / "readable";
  makeFolder(folder, 0755, 0, 0);
  const std::string file = folder + "/app.ini";
  writeFileBytes(file, "[Main]\r\nk=1\r\n");
  ASSERT_TRUE(asOther([&] {
    const int fd = ::open(file.c_str(), O_RDONLY);
    return ::flock(fd, LOCK_EX) == 0 && ::close(fd) == 0;
  }));
  iniFor(file).SetIniS(u"Main", u"k", u"3");
  EXPECT_EQ(readFileBytes(file), "[Main]\r\nk=3\r\n");
}

}  // namespace
}  // namespace varnok
