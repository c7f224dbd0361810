// What a fork child may do with what it inherited from its parent: the HTTP connections that the
// parent keeps open for later requests, and the state of calls that other threads were making
// when the process forked. Real processes against real servers on 127.0.0.1.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "http/HttpDownload.h"
#include "tests/HttpTestServer.h"
#include "tests/InternetTestHooks.h"
#include "tests/ScratchDirectory.h"
#include "tests/SmallFileSystem.h"

namespace varnok {
namespace {

using test::HttpTestServer;
using Kind = HttpTestServer::Kind;

// A child that neither exits nor is killed within this time counts as hung.
constexpr auto kChildTimeLimit = std::chrono::seconds(30);

// Waits for `child`; one that has not ended in time is killed. The child's exit status, or -1
// when it did not exit normally (killed, or hung and killed here).
int waitForChild(pid_t child) {
  const auto deadline = std::chrono::steady_clock::now() + kChildTimeLimit;
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return -1;
    }
    ::poll(nullptr, 0, 20);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ForkHttpTest : public testing::TestWithParam<Kind> {
 protected:
  static void SetUpTestSuite() {
    server_ = new HttpTestServer({{Kind::Plain}, {Kind::Tls}});
    internet_test_hooks::trustAuthorityFile(test::testCertificates().authority);
    // A request that two processes answer on one connection may wait for an answer that went to
    // the other: it fails in seconds instead of the usual minute.
    internet_test_hooks::setTimeouts(5, 5);
  }
  static void TearDownTestSuite() {
    internet_test_hooks::setTimeouts(60, 60);
    internet_test_hooks::trustAuthorityFile("");
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    test::clearProxyEnvironment();
    internet_test_hooks::closeIdleConnections();
  }

  static std::string url(const std::string& path) {
    const Kind listener = GetParam();
    return std::string(listener == Kind::Tls ? "https" : "http") + "://127.0.0.1:" +
           std::to_string(server_->port(listener == Kind::Tls ? 1 : 0)) + path;
  }

  // Downloads `path` into `file` and returns what arrived, or "failed".
  std::string download(const std::string& path, const std::string& file) const {
    const std::string target = scratch_ / file;
    if (!HttpDownload().DownFile(Text::fromUtf8(url(path)), Text::fromUtf8(target))) return "failed";
    const auto bytes = test::readBytes(target);
    return std::string(bytes.begin(), bytes.end());
  }

  // The number of the server connection that carries the next request; the connection stays open.
  std::string connectionNumber(const std::string& file) const { return download("/connection?keep=1", file); }

  static HttpTestServer* server_;
  test::ScratchDirectory scratch_;
};

HttpTestServer* ForkHttpTest::server_ = nullptr;

// What went wrong in a child, as bits of its exit status.
enum ChildFault { kWrongBody = 1, kTookTheParentsConnection = 2 };

// The parent holds a kept connection when it forks; then parent and child download at the same
// time. The child must open a connection of its own (never send on the parent's), each must get its
// own body, and the child, letting go of what it inherited, must leave the parent's connection
// open: the parent's next request still goes over it.
TEST_P(ForkHttpTest, ParentAndChildEachGetTheirOwnBody) {
  constexpr int kRounds = 12;
  for (int round = 0; round < kRounds; ++round) {
    const std::string parentName = "parent" + std::to_string(round);
    const std::string childName = "child" + std::to_string(round);
    const std::vector<std::uint8_t> parentBody = test::patternBytes(20000 + 7 * round);
    const std::vector<std::uint8_t> childBody = test::patternBytes(30000 + 11 * round);
    server_->putBody(parentName, parentBody);
    server_->putBody(childName, childBody);
    const std::string kept = connectionNumber("kept" + std::to_string(round));
    ASSERT_NE(kept, "failed");

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int faults = 0;
      if (download("/file/" + childName + "?keep=1", childName) != std::string(childBody.begin(), childBody.end())) {
        faults |= kWrongBody;
      }
      if (connectionNumber(childName + ".connection") == kept) faults |= kTookTheParentsConnection;
      internet_test_hooks::closeIdleConnections();
      ::_exit(faults);
    }
    const std::string parentGot = download("/file/" + parentName + "?keep=1", parentName);
    const int childStatus = waitForChild(child);
    EXPECT_EQ(parentGot, std::string(parentBody.begin(), parentBody.end())) << "round " << round;
    EXPECT_EQ(childStatus & kWrongBody, 0) << "round " << round << ": the child's body was not its own";
    EXPECT_EQ(childStatus & kTookTheParentsConnection, 0) << "round " << round << ": the child sent on the parent's connection";
    EXPECT_NE(childStatus, -1) << "round " << round << ": the child hung or crashed";
    EXPECT_EQ(connectionNumber("after" + std::to_string(round)), kept)
        << "round " << round << ": the child closed the parent's kept connection";
    if (HasFailure()) break;
  }
}

// Another thread holds the locks of the shared HTTP state (as one in the middle of a transfer does)
// when the process forks: the child must be able to download at once all the same.
TEST_P(ForkHttpTest, ChildCanDownloadWhileAnotherThreadHeldTheSharedLocks) {
  const std::vector<std::uint8_t> body = test::patternBytes(5000);
  server_->putBody("forked", body);
  ASSERT_NE(connectionNumber("kept"), "failed");  // the shared state holds a connection
  std::atomic<bool> holding{false};
  std::atomic<bool> forked{false};
  std::thread holder([&] {
    internet_test_hooks::whileHoldingSharedLocks([&] {
      holding = true;
      while (!forked) ::poll(nullptr, 0, 1);
    });
  });
  while (!holding) ::poll(nullptr, 0, 1);
  const pid_t child = ::fork();
  if (child == 0) {
    ::_exit(download("/file/forked?keep=1", "forked") == std::string(body.begin(), body.end()) ? 0 : kWrongBody);
  }
  forked = true;
  holder.join();
  ASSERT_GE(child, 0);
  const int status = waitForChild(child);
  EXPECT_NE(status, -1) << "the child hung or crashed";
  EXPECT_EQ(status, 0) << "the child did not get its body";
}

INSTANTIATE_TEST_SUITE_P(Listeners, ForkHttpTest, testing::Values(Kind::Plain, Kind::Tls),
                         [](const testing::TestParamInfo<Kind>& listener) {
                           return std::string(listener.param == Kind::Tls ? "Tls" : "Plain");
                         });

}  // namespace
}  // namespace varnok
