// DownFile in folders that other users share, the service side running as root: what it refuses
// to replace, who may read a partial file, what the result keeps of the file it replaces, and how
// the partial files of killed downloads go. The other users are made by setuid in forked children.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/HttpDownload.h"
#include "platform/Files.h"
#include "platform/PartialFile.h"
#include "tests/CaseName.h"
#include "tests/ChildProcesses.h"
#include "tests/HttpTestServer.h"
#include "tests/InternetTestHooks.h"
#include "tests/OtherUsers.h"

namespace varnok {
namespace {

using test::HttpTestServer;
using test::Outcome;
using test::runInChild;

// Users and groups of no account: only their numbers matter.
constexpr uid_t kOther = 4251;        // the other user of the machine
constexpr gid_t kOtherGroup = 4251;
constexpr uid_t kThird = 4252;        // the owner of a file that is replaced
constexpr gid_t kSharedGroup = 4253;  // a group that the other user may be in

struct User {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
};

const User kRootUser{0, 0, {}};
const User kOtherUser{kOther, kOtherGroup, {}};

// Turns this (child) process into `user`; root stays as it is.
bool become(const User& user) {
  return user.uid == 0 || test::becomeUser(user.uid, user.gid, user.groups);
}

// Runs `work` in a child process as `user`; true when it returned true.
bool asUser(const User& user, const std::function<bool()>& work) {
  return runInChild([&] { return become(user) && work(); }) == Outcome::Succeeded;
}

std::optional<struct stat> linkStatus(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
  return status;
}

// Partial files are the entries whose names start with ".vk" and end with ".tmp".
bool isPartialName(const std::string& name) {
  return name.starts_with(".vk") && name.ends_with(".tmp");
}

std::vector<std::string> partialsIn(const std::string& folder) {
  std::vector<std::string> names = test::entriesOf(folder);
  std::erase_if(names, [](const std::string& name) { return !isPartialName(name); });
  return names;
}

// The open files of process `pid` that are files of `folder` without a name there: a partial
// file made unnamed shows as "<folder>/#<inode> (deleted)". Their paths under /proc.
std::vector<std::string> unnamedFilesOf(const std::string& pid, const std::string& folder) {
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : test::fs::directory_iterator("/proc/" + pid + "/fd", error)) {
    const std::string target = test::fs::read_symlink(entry.path(), error).string();
    if (!error && target.starts_with(folder + "/#") && target.ends_with(" (deleted)")) {
      found.push_back(entry.path().string());
    }
  }
  return found;
}

// The names an unnamed partial file takes in the instant between being linked into its folder
// and being renamed over its target (slots 0 to 3).
std::string finishingName(int slot) { return ".vkFinishing000000" + std::to_string(slot) + ".tmp"; }

HttpTestServer* server_ = nullptr;

std::string url(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(server_->port()) + path;
}

bool downFile(const std::string& path, const std::string& target) {
  return HttpDownload().DownFile(Text::fromUtf8(url(path)), Text::fromUtf8(target));
}

// A download in a child process that stays in the middle of its body (the server sends part of
// it, then nothing) until it is killed.
class StalledDownload {
 public:
  // Starts the download as `user` and waits until its partial file, a file of the target's
  // folder without a name that the download's process holds open, holds the first part of the
  // body.
  explicit StalledDownload(const User& user, const std::string& target) {
    pid_ = ::fork();
    if (pid_ == 0) {
      if (!become(user)) ::_exit(1);
      downFile("/file/large?stall=" + std::to_string(kSentBeforeStall), target);
      ::_exit(2);
    }
    const std::string folder = Files::parentDirectory(target);
    for (int poll = 0; poll < kPolls && partial_.empty(); ++poll) {
      for (const std::string& open : unnamedFilesOf(std::to_string(pid_), folder)) {
        struct stat status {};
        if (::stat(open.c_str(), &status) == 0 && status.st_size > 0) partial_ = open;
      }
      if (partial_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~StalledDownload() { kill(); }
  StalledDownload(const StalledDownload&) = delete;
  StalledDownload& operator=(const StalledDownload&) = delete;

  // The partial file's path, under /proc; empty when none appeared in time.
  const std::string& partial() const { return partial_; }

  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // More than the partial file's write buffer, so that part of the body is on disk.
  static constexpr std::size_t kSentBeforeStall = 200000;
  static constexpr std::size_t kBodySize = 300000;

 private:
  static constexpr int kPolls = 1000;  // 20 s at most
  pid_t pid_ = -1;
  std::string partial_;
};

class DownFileUsersTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new HttpTestServer({{HttpTestServer::Kind::Plain}});
    server_->putBody("small", test::patternBytes(2500));
    server_->putBody("large", test::patternBytes(StalledDownload::kBodySize));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as other users needs root";
    test::clearProxyEnvironment();
    ::chmod(scratch_.path().c_str(), 0755);
  }

  // A new folder in the scratch directory with the given owner, group and mode.
  std::string folder(const std::string& name, uid_t owner, gid_t group, mode_t mode) const {
    const std::string path = scratch_ / name;
    test::fs::create_directory(path);
    EXPECT_EQ(::chown(path.c_str(), owner, group), 0);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  }

  test::ScratchDirectory scratch_;
};

// --- targets that are no regular file ---

// Makes, in a folder of the other user, what the download is aimed at and returns its path; the
// empty string when this system does not let the test make it.
struct SpecialTarget {
  const char* name;
  std::string (*make)(const std::string& folder);
  friend void PrintTo(const SpecialTarget& c, std::ostream* os) { *os << c.name; }
};

std::string otherUsersFifo(const std::string& folder) {
  const std::string path = folder + "/pipe";
  return asUser(kOtherUser, [&] { return ::mkfifo(path.c_str(), 0666) == 0; }) ? path : "";
}

std::string linkToOtherUsersFifo(const std::string& folder) {
  const std::string path = folder + "/link";
  const bool made = asUser(kOtherUser, [&] {
    return ::mkfifo((folder + "/pipe").c_str(), 0666) == 0 && ::symlink("pipe", path.c_str()) == 0;
  });
  return made ? path : "";
}

std::string otherUsersSocket(const std::string& folder) {
  const std::string path = folder + "/socket";
  const bool made = asUser(kOtherUser, [&] {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    return listener >= 0 &&
           ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  });
  return made ? path : "";
}

// The null device, made anew in the folder (only root can make devices).
std::string nullDevice(const std::string& folder) {
  const std::string path = folder + "/null";
  return ::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0 ? path : "";
}

class DownFileSpecialTargetTest : public DownFileUsersTest,
                                  public testing::WithParamInterface<SpecialTarget> {};

TEST_P(DownFileSpecialTargetTest, GivesFalseAndLeavesItAsItWas) {
  const std::string shared = folder("other", kOther, kOtherGroup, 0755);
  const std::string target = GetParam().make(shared);
  if (target.empty()) GTEST_SKIP() << "this system did not let the test make it (mknod needs CAP_MKNOD)";
  const auto before = linkStatus(target);
  struct stat followedBefore {};
  ASSERT_EQ(::stat(target.c_str(), &followedBefore), 0);
  const auto entries = test::entriesOf(shared);

  EXPECT_FALSE(downFile("/file/small", target));

  const auto after = linkStatus(target);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->st_ino, before->st_ino);
  EXPECT_EQ(after->st_mode, before->st_mode);
  struct stat followedAfter {};
  ASSERT_EQ(::stat(target.c_str(), &followedAfter), 0);
  EXPECT_EQ(followedAfter.st_mode, followedBefore.st_mode);
  EXPECT_EQ(followedAfter.st_rdev, followedBefore.st_rdev);
  EXPECT_EQ(test::entriesOf(shared), entries) << "a file appeared or went";
}

INSTANTIATE_TEST_SUITE_P(Targets, DownFileSpecialTargetTest,
                         testing::Values(SpecialTarget{"Fifo", otherUsersFifo},
                                         SpecialTarget{"LinkToAFifo", linkToOtherUsersFifo},
                                         SpecialTarget{"Socket", otherUsersSocket},
                                         SpecialTarget{"Device", nullDevice}),
                         test::caseName<SpecialTarget>);

// --- the partial file ---

// While root downloads into a world-writable folder, the other user can neither open its partial
// file nor see it readable by anyone but its owner.
TEST_F(DownFileUsersTest, PartialFileIsOwnerOnly) {
  const std::string shared = folder("shared", 0, 0, 01777);
  StalledDownload download(kRootUser, shared + "/secret.bin");
  ASSERT_FALSE(download.partial().empty()) << "no partial file appeared";
  struct stat status {};
  ASSERT_EQ(::stat(download.partial().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(partialsIn(shared), std::vector<std::string>{}) << "the partial file has a name";
  EXPECT_FALSE(asUser(kOtherUser, [&] {
    return ::open(download.partial().c_str(), O_RDONLY | O_CLOEXEC) >= 0;
  })) << "the other user opened the partial file";
}

// A folder that its owner may write and search but not read (mode 0300) still takes downloads.
TEST_F(DownFileUsersTest, DownloadsIntoAFolderTheCallerMayNotRead) {
  const std::string own = folder("own", kOther, kOtherGroup, 0300);
  EXPECT_TRUE(asUser(kOtherUser, [&] { return downFile("/file/small", own + "/out.bin"); }));
  EXPECT_EQ(test::readBytes(own + "/out.bin"), test::patternBytes(2500));
}

// What root's or the other user's download leaves of the file it replaces: its permission bits
// (without set-ID bits) and its owner and group where the caller may give them; over no file, a
// new file's mode under the caller's umask.
struct ResultCase {
  const char* name;
  std::optional<mode_t> oldMode;  // no old file when empty
  uid_t oldOwner;
  gid_t oldGroup;
  const User* caller;
  mode_t umask;
  uid_t owner;
  gid_t group;
  mode_t mode;
  // Root's folder; world-writable, not sticky, so that the other user may replace root's file.
  // In such a folder only the caller's and the folder owner's files are replaced.
  mode_t folderMode = 0777;
  friend void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.name; }
};

const User kOtherInSharedGroup{kOther, kOtherGroup, {kSharedGroup}};

class DownFileResultTest : public DownFileUsersTest,
                           public testing::WithParamInterface<ResultCase> {};

TEST_P(DownFileResultTest, KeepsWhatTheOldFileHad) {
  const ResultCase& c = GetParam();
  const std::string shared = folder("shared", 0, 0, c.folderMode);
  const std::string target = shared + "/out.bin";
  if (c.oldMode) {
    test::writeBytes(target, test::patternBytes(40));
    ASSERT_EQ(::chown(target.c_str(), c.oldOwner, c.oldGroup), 0);
    ASSERT_EQ(::chmod(target.c_str(), *c.oldMode), 0);
  }
  EXPECT_TRUE(asUser(*c.caller, [&] {
    ::umask(c.umask);
    return downFile("/file/small", target);
  }));
  EXPECT_EQ(test::readBytes(target), test::patternBytes(2500));
  const auto status = linkStatus(target);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->st_uid, c.owner);
  EXPECT_EQ(status->st_gid, c.group);
  EXPECT_EQ(status->st_mode & 07777, c.mode) << std::oct << (status->st_mode & 07777);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownFileResultTest,
    testing::Values(
        ResultCase{"PrivateFileStaysPrivate", 0600, 0, 0, &kRootUser, 022, 0, 0, 0600},
        ResultCase{"AnotherUsersFileKeepsOwnerAndGroup", 0640, kThird, kSharedGroup, &kRootUser,
                   022, kThird, kSharedGroup, 0640, 0755},
        ResultCase{"SetIdBitsAreDropped", 06755, 0, 0, &kRootUser, 022, 0, 0, 0755},
        ResultCase{"CallerGivesAGroupItIsIn", 0660, 0, kSharedGroup, &kOtherInSharedGroup, 022,
                   kOther, kSharedGroup, 0660},
        ResultCase{"CallerKeepsItsGroupOutsideTheOldOne", 0666, 0, kSharedGroup, &kOtherUser, 022,
                   kOther, kOtherGroup, 0666},
        ResultCase{"NewFileUnderUmask022", std::nullopt, 0, 0, &kRootUser, 022, 0, 0, 0644},
        ResultCase{"NewFileUnderUmask027", std::nullopt, 0, 0, &kRootUser, 027, 0, 0, 0640},
        ResultCase{"NewFileUnderUmask002", std::nullopt, 0, 0, &kOtherUser, 002, kOther,
                   kOtherGroup, 0664}),
    test::caseName<ResultCase>);

// --- partial files of killed downloads ---

// A child that a download's process forks closes the descriptor that holds the partial file's
// lock (it keeps no more of the partial file than its parent's write descriptor), so a living
// child never keeps the lock of a download that died.
TEST_F(DownFileUsersTest, ForkChildrenCloseThePartialFilesLock) {
  const std::string shared = folder("forked", 0, 0, 0755);
  const Outcome outcome = runInChild([&] {
    PartialFile partial(shared + "/out.bin", ".vk");
    partial.append(test::patternBytes(100));
    const std::size_t inParent = unnamedFilesOf("self", shared).size();
    int counted[2];
    if (::pipe(counted) != 0) return false;
    const pid_t child = ::fork();
    if (child == 0) {
      const std::size_t inChild = unnamedFilesOf("self", shared).size();
      ::_exit(::write(counted[1], &inChild, sizeof inChild) == sizeof inChild ? 0 : 1);
    }
    std::size_t inChild = 0;
    const bool read = ::read(counted[0], &inChild, sizeof inChild) == sizeof inChild;
    ::waitpid(child, nullptr, 0);
    if (!read || inParent != 2 || inChild != 1) {
      std::fprintf(stderr, "descriptors of the partial file: %zu in the parent, %zu in the child\n",
                   inParent, inChild);
      return false;
    }
    return true;
  });
  EXPECT_EQ(outcome, Outcome::Succeeded) << test::describe(outcome);
}

// A download killed mid-body leaves no partial file: it has no name until the body is whole. A
// download killed in the instant between naming its whole file and renaming it over the target
// leaves it under a finishing name (made here by hand, unlocked, as such a download leaves it);
// the caller's next download into that folder removes it, whatever its target, and keeps what
// another user put under those names: its own leftover, a link and a second name of root's file.
TEST_F(DownFileUsersTest, NextDownloadRemovesOnlyTheCallersStalePartials) {
  const std::string shared = folder("shared", 0, 0, 01777);
  StalledDownload killed(kRootUser, shared + "/a.bin");
  ASSERT_FALSE(killed.partial().empty()) << "no partial file appeared";
  killed.kill();
  EXPECT_EQ(partialsIn(shared), std::vector<std::string>{}) << "the killed download left a file";

  const std::string rootsFile = shared + "/roots.bin";
  test::writeBytes(rootsFile, test::patternBytes(30));
  const std::string rootsLeftover = shared + "/" + finishingName(0);
  test::writeBytes(rootsLeftover, test::patternBytes(30));
  const std::vector<std::string> others = {shared + "/" + finishingName(1), shared + "/" + finishingName(2),
                                           shared + "/" + finishingName(3)};
  ASSERT_TRUE(asUser(kOtherUser, [&] {
    test::writeBytes(others[0], test::patternBytes(30));
    return ::symlink(rootsFile.c_str(), others[1].c_str()) == 0;
  }));
  ASSERT_EQ(::link(rootsFile.c_str(), others[2].c_str()), 0);

  StalledDownload live(kRootUser, shared + "/c.bin");
  ASSERT_FALSE(live.partial().empty()) << "no partial file appeared";

  EXPECT_TRUE(downFile("/file/small", shared + "/d.bin"));

  EXPECT_FALSE(linkStatus(rootsLeftover)) << "root's leftover stayed";
  for (const std::string& planted : others) EXPECT_TRUE(linkStatus(planted)) << planted << " went";
  EXPECT_EQ(test::readBytes(rootsFile), test::patternBytes(30));
  struct stat status {};
  EXPECT_EQ(::stat(live.partial().c_str(), &status), 0) << "the live download's partial file went";
  live.kill();

  // The other user's own next download takes its leftover away.
  EXPECT_TRUE(asUser(kOtherUser, [&] { return downFile("/file/small", shared + "/e.bin"); }));
  EXPECT_FALSE(linkStatus(others[0])) << "the other user's leftover stayed";
  EXPECT_EQ(test::readBytes(shared + "/e.bin"), test::patternBytes(2500));
}

}  // namespace
}  // namespace varnok
