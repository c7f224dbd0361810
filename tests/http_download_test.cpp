// HttpDownload.DownFile against real servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "http/HttpDownload.h"
#include "platform/Files.h"
#include "tests/CaseName.h"
#include "tests/HttpTestServer.h"
#include "tests/InternetTestHooks.h"
#include "tests/SmallFileSystem.h"

namespace varnok {
namespace {

using test::HttpTestServer;
using Kind = HttpTestServer::Kind;

using test::caseName;
using test::redirectChain;

// The checks call this again with the size given to putBody, so they rely on equal sizes giving
// equal bytes.
std::vector<std::uint8_t> bodyOf(std::size_t size) { return test::patternBytes(size); }

// The server of the test suite, running while the suite runs.
HttpTestServer* server_ = nullptr;

// The listener's enumerator doubles as an index into the server's ports, and each kind but Plain
// gets https. It reads server_, so it can be called only while a suite is running.
std::string url(const std::string& path, Kind listener = Kind::Plain) {
  const bool tls = listener != Kind::Plain;
  return std::string(tls ? "https" : "http") + "://127.0.0.1:" +
         std::to_string(server_->port(static_cast<std::size_t>(listener))) + path;
}

// Fixture for the whole suite: one server shared by the tests, and a scratch directory for each
// test. The parameterised fixtures below derive from it and inherit both.
class DownFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The listeners must stand in the order of the Kind enumerators, because url() casts a Kind to
    // the index of its port.
    server_ = new HttpTestServer(
        {{Kind::Plain}, {Kind::Tls}, {Kind::TlsOtherName}, {Kind::TlsSelfSigned}, {Kind::TlsExpired}});
    // The Tls cases need this authority to succeed. The expired, self-signed and other-name
    // listeners must still be refused while it is in place.
    internet_test_hooks::trustAuthorityFile(test::testCertificates().authority);
  }
  static void TearDownTestSuite() {
    internet_test_hooks::trustAuthorityFile("");
    delete server_;
    // gtest runs the set-up and tear-down once for each derived suite too, so the pointer is
    // filled and cleared several times in one run.
    server_ = nullptr;
  }
  void SetUp() override {
    // NeverUsesTheConfiguredProxy leaves its variables set in the process, so they have to be
    // cleared before the next test starts.
    test::clearProxyEnvironment();
    internet_test_hooks::closeIdleConnections();
  }

  // The descriptors open once the internet client has let go of what it keeps for later calls.
  static std::size_t openDescriptorsOutsideTheClient() {
    // This has a side effect: the call after it cannot reuse a connection. Tests about kept
    // connections therefore call it before their first download and after their last, not in
    // between.
    internet_test_hooks::closeIdleConnections();
    return test::openDescriptorCount();
  }

  // DownFile, checking that the call left no descriptor open (beyond what the client keeps) and
  // no file but the target behind.
  bool download(const std::string& fromUrl, const std::string& toPath) {
    const auto before = openDescriptorsOutsideTheClient();
    const auto directory = Files::parentDirectory(toPath);
    std::vector<std::string> entriesBefore;
    // When the folder is missing the list stays empty, and the comparison below is skipped as long
    // as the folder is still missing.
    if (Files::isDirectory(directory)) entriesBefore = test::entriesOf(directory);
    const bool result = HttpDownload().DownFile(Text::fromUtf8(fromUrl), Text::fromUtf8(toPath));
    EXPECT_EQ(openDescriptorsOutsideTheClient(), before) << "descriptor left open";
    if (Files::isDirectory(directory)) {
      auto entriesAfter = test::entriesOf(directory);
      // For "/tmp/x/out.bin" this gives "out.bin". Without a slash, rfind returns npos, and npos +
      // 1 wraps to 0, which takes the whole path.
      const std::string name = toPath.substr(toPath.rfind('/') + 1);
      // The target may be new, replaced or absent after a failure, so its name is taken out of
      // both lists. Erasing a name that is not there does nothing.
      std::erase(entriesAfter, name);
      std::erase(entriesBefore, name);
      // Vectors compare element by element, so this needs entriesOf to list the same folder in the
      // same order both times.
      EXPECT_EQ(entriesAfter, entriesBefore) << "a file other than the target appeared or went";
    }
    return result;
  }

  // gtest builds a new fixture object for each test, so files left by one test are not seen by the
  // next.
  test::ScratchDirectory scratch_;
};

// One case of a download that must succeed. The name also becomes part of the test's name, so it
// has to be unique in its list and made of characters gtest accepts.
struct SavedBody {
  const char* name;
  std::size_t size;
  std::string query;  // how the server shapes its answer
  Kind listener;
  // gtest finds this function by argument lookup and prints the case by name instead of dumping
  // the bytes of the struct.
  friend void PrintTo(const SavedBody& c, std::ostream* os) { *os << c.name; }
};

class DownFileSavesTest : public DownFileTest, public ::testing::WithParamInterface<SavedBody> {};

TEST_P(DownFileSavesTest, ExactlyTheBodyWhateverTheChunks) {
  const SavedBody& saved = GetParam();
  server_->putBody("body", bodyOf(saved.size));
  ASSERT_TRUE(download(url("/file/body" + saved.query, saved.listener), scratch_ / "out.bin"));
  // Comparing the whole content also fixes the length: in the extra=700 cases the file must end
  // after 2500 bytes, without the surplus.
  EXPECT_EQ(test::readBytes(scratch_ / "out.bin"), bodyOf(saved.size));
}

// The sizes are chosen for uneven ends: 2500 bytes in pieces of 700 are three full pieces and one
// of 400, in pieces of 97 they are 25 and one of 75. The 404 and 500 cases show that an error page
// counts as a body: DownFile gives true and saves it.
INSTANTIATE_TEST_SUITE_P(
    Bodies, DownFileSavesTest,
    ::testing::Values(SavedBody{"Chunks1000", 2500, "?chunk=1000", Kind::Plain},
                      SavedBody{"Chunks700", 2500, "?chunk=700", Kind::Plain},
                      SavedBody{"Chunks1300", 2500, "?chunk=1300", Kind::Plain},
                      SavedBody{"SmallChunks", 2500, "?chunk=97", Kind::Plain},
                      SavedBody{"ExactlyOneRead", 1000, "", Kind::Plain},
                      SavedBody{"Empty", 0, "", Kind::Plain},
                      SavedBody{"LargeInOnePiece", 300000, "", Kind::Plain},
                      SavedBody{"NotFoundPage", 2500, "?status=404", Kind::Plain},
                      SavedBody{"ServerErrorPage", 700, "?status=500", Kind::Plain},
                      SavedBody{"WithoutLength", 3000, "?nolength=1&chunk=1100", Kind::Plain},
                      SavedBody{"MoreThanAnnounced", 2500, "?extra=700", Kind::Plain},
                      SavedBody{"TlsMoreThanAnnounced", 2500, "?extra=700", Kind::Tls},
                      SavedBody{"Tls", 2500, "?chunk=700", Kind::Tls},
                      SavedBody{"TlsLarge", 300000, "", Kind::Tls},
                      SavedBody{"TlsWithoutLength", 3000, "?nolength=1", Kind::Tls}),
    caseName<SavedBody>);

TEST_F(DownFileTest, ReplacesALongerFile) {
  // The old file is 9000 bytes and the new one 3, so writing over the old file without cutting it
  // would leave a tail that the comparison catches.
  test::writeBytes(scratch_ / "out.bin", bodyOf(9000));
  server_->putBody("body", std::vector<std::uint8_t>{'n', 'e', 'w'});
  ASSERT_TRUE(download(url("/file/body"), scratch_ / "out.bin"));
  EXPECT_EQ(test::readBytes(scratch_ / "out.bin"), (std::vector<std::uint8_t>{'n', 'e', 'w'}));
}

// A chain of `hops` redirects, asked for at listener `from` and ending at the body on listener
// `to`.
struct Redirect {
  const char* name;
  int hops;
  int code;
  Kind from;
  Kind to;
  friend void PrintTo(const Redirect& c, std::ostream* os) { *os << c.name; }
};

class DownFileRedirectTest : public DownFileTest, public ::testing::WithParamInterface<Redirect> {};

TEST_P(DownFileRedirectTest, FollowsToTheBody) {
  const Redirect& redirect = GetParam();
  server_->putBody("body", bodyOf(1500));
  // The inner url() is the final address; redirectChain turns it into a path, and the outer url()
  // puts that path on the starting listener. For UpToTls the call starts at the plain port with
  // http and ends at the TLS port with https.
  const std::string start =
      url(redirectChain(url("/file/body", redirect.to), redirect.hops, redirect.code), redirect.from);
  ASSERT_TRUE(download(start, scratch_ / "out.bin"));
  EXPECT_EQ(test::readBytes(scratch_ / "out.bin"), bodyOf(1500));
}

// TenHops is the longest chain that must work; ElevenRedirects among the failures is the other
// side of that limit. A step from plain to TLS is followed, while the reverse step is also listed
// as a failure.
INSTANTIATE_TEST_SUITE_P(Redirects, DownFileRedirectTest,
                         ::testing::Values(Redirect{"Moved301", 1, 301, Kind::Plain, Kind::Plain},
                                           Redirect{"Found302", 1, 302, Kind::Plain, Kind::Plain},
                                           Redirect{"SeeOther303", 1, 303, Kind::Plain, Kind::Plain},
                                           Redirect{"Temporary307", 1, 307, Kind::Plain, Kind::Plain},
                                           Redirect{"Permanent308", 1, 308, Kind::Plain, Kind::Plain},
                                           Redirect{"TenHops", 10, 302, Kind::Plain, Kind::Plain},
                                           Redirect{"UpToTls", 1, 302, Kind::Plain, Kind::Tls},
                                           Redirect{"WithinTls", 2, 301, Kind::Tls, Kind::Tls}),
                         caseName<Redirect>);

// URLs that fail before or during the body; `url` is made once the server runs.
struct FailedUrl {
  const char* name;
  // A function and not a string, because gtest evaluates the case list before SetUpTestSuite runs,
  // when server_ is still null. The lambdas capture nothing, which is what lets them convert to
  // this pointer type.
  std::string (*url)();
  friend void PrintTo(const FailedUrl& c, std::ostream* os) { *os << c.name; }
};

std::string refusedPort() { return "http://127.0.0.1:" + std::to_string(test::closedPort()) + "/x"; }

class DownFileFailsTest : public DownFileTest, public ::testing::WithParamInterface<FailedUrl> {};

TEST_P(DownFileFailsTest, GivesFalseAndLeavesTheOldFile) {
  server_->putBody("body", bodyOf(2500));
  // The old file has 40 bytes and the served body 2500, so a truncated, partly written or replaced
  // target differs from what is expected at the end.
  test::writeBytes(scratch_ / "out.bin", bodyOf(40));
  // The helper also compares the folder's entries, so a partial file left beside the target fails
  // the test here.
  EXPECT_FALSE(download(GetParam().url(), scratch_ / "out.bin"));
  EXPECT_EQ(test::readBytes(scratch_ / "out.bin"), bodyOf(40));
}

// The cut bodies must fail although some bytes arrived: with short=1200 a 1200-byte file would
// otherwise pass for a complete one. NoScheme names a port and path that the server does serve, so
// the missing scheme alone must make it fail. Names under .invalid are reserved and do not
// resolve.
INSTANTIATE_TEST_SUITE_P(
    Failures, DownFileFailsTest,
    ::testing::Values(
        FailedUrl{"RefusedPort", [] { return refusedPort(); }},
        FailedUrl{"UnresolvableName", [] { return std::string("http://varnok-test.invalid/x"); }},
        FailedUrl{"DroppedMidBody", [] { return url("/file/body?drop=1200"); }},
        FailedUrl{"DroppedBeforeBody", [] { return url("/file/body?drop=0"); }},
        FailedUrl{"TlsDroppedMidBody", [] { return url("/file/body?drop=1700", Kind::Tls); }},
        FailedUrl{"LessThanAnnounced", [] { return url("/file/body?short=1200"); }},
        FailedUrl{"TlsLessThanAnnounced", [] { return url("/file/body?short=1700", Kind::Tls); }},
        FailedUrl{"ExpiredCertificate", [] { return url("/file/body", Kind::TlsExpired); }},
        FailedUrl{"RedirectLoop", [] { return url("/loop"); }},
        FailedUrl{"NoHttpAnswer", [] { return url("/garbage"); }},
        FailedUrl{"NegativeLength", [] { return url("/badlength"); }},
        FailedUrl{"SelfSignedCertificate", [] { return url("/file/body", Kind::TlsSelfSigned); }},
        FailedUrl{"CertificateForAnotherName",
                  [] { return url("/file/body", Kind::TlsOtherName); }},
        FailedUrl{"RedirectFromTlsToPlain",
                  [] { return url(redirectChain(url("/file/body"), 1), Kind::Tls); }},
        FailedUrl{"RedirectToOtherScheme",
                  [] { return url(redirectChain("ftp://127.0.0.1/body", 1)); }},
        FailedUrl{"RedirectToUnresolvableName",
                  [] { return url(redirectChain("http://varnok-test.invalid/x", 1)); }},
        FailedUrl{"ElevenRedirects", [] { return url(redirectChain(url("/file/body"), 11)); }},
        FailedUrl{"FileScheme", [] { return std::string("file:///etc/hostname"); }},
        FailedUrl{"FtpScheme", [] { return "ftp://127.0.0.1:" + std::to_string(server_->port()) + "/x"; }},
        FailedUrl{"NoScheme", [] { return "127.0.0.1:" + std::to_string(server_->port()) + "/file/body"; }},
        FailedUrl{"Empty", [] { return std::string(); }}),
    caseName<FailedUrl>);

// A server that goes quiet, in the TLS handshake, before its answer or in the middle of the body:
// the connect or the no-progress time-out ends the call (well before the server itself would
// give up after 20 s).
struct Stall {
  const char* name;
  const char* query;
  Kind listener;
  // url() would give such a case an http address, so the test swaps the scheme itself.
  bool tlsToPlainListener = false;  // a TLS client at a plain server, which waits for a request
};

class DownFileStallTest : public DownFileTest, public ::testing::WithParamInterface<Stall> {};

TEST_P(DownFileStallTest, ATimeOutEndsTheCall) {
  // Short time-outs keep the cases quick. They outlast this call, which is why they are set back
  // below.
  internet_test_hooks::setTimeouts(2, 1);
  server_->putBody("body", bodyOf(2500));
  test::writeBytes(scratch_ / "out.bin", bodyOf(40));
  // The steady clock is not moved by changes of the system time, so the elapsed time can be
  // trusted for the bound below.
  const auto started = std::chrono::steady_clock::now();
  std::string from = url(std::string("/file/body") + GetParam().query, GetParam().listener);
  // Replaces the four letters "http" and leaves the plain listener's port as it is. The case must
  // name Kind::Plain: an https address would become "httpss".
  if (GetParam().tlsToPlainListener) from.replace(0, 4, "https");
  const bool result = download(from, scratch_ / "out.bin");
  const auto elapsed = std::chrono::steady_clock::now() - started;
  // Put back before the results are checked, so that later tests do not run with the short values.
  internet_test_hooks::setTimeouts(60, 60);
  EXPECT_FALSE(result);
  // The bound lies under the server's own 20 s, so a call that ended only because the server gave
  // up would fail here.
  EXPECT_LT(elapsed, std::chrono::seconds(15));
  EXPECT_EQ(test::readBytes(scratch_ / "out.bin"), bodyOf(40));
}

INSTANTIATE_TEST_SUITE_P(Stalls, DownFileStallTest,
                         ::testing::Values(Stall{"BeforeTheAnswer", "?mute=1", Kind::Plain},
                                           Stall{"MidBody", "?stall=1200", Kind::Plain},
                                           Stall{"TlsBeforeTheAnswer", "?mute=1", Kind::Tls},
                                           Stall{"TlsMidBody", "?stall=1200", Kind::Tls},
                                           Stall{"TlsHandshake", "", Kind::Plain, true}),
                         caseName<Stall>);

// A disk that fills up during the body: false, the old file as it was and no partial file left.
TEST_F(DownFileTest, FullDiskGivesFalseAndKeepsTheOldFile) {
  test::SmallFileSystem disk(64);
  // Mounting may be refused on the machine; the test is then skipped with the reason, not failed.
  if (!disk.mounted()) GTEST_SKIP() << disk.refusal();
  const std::string target = disk / "out.bin";
  test::writeBytes(target, bodyOf(40));
  // The order matters: the old file is written while there is room, then the disk is filled, so
  // that the download's 20000 bytes are what no longer fits.
  disk.fillLeaving(1);
  server_->putBody("body", bodyOf(20000));
  EXPECT_FALSE(download(url("/file/body?chunk=3000"), target));
  EXPECT_EQ(test::readBytes(target), bodyOf(40));
}

TEST_F(DownFileTest, ReadOnlyTargetStaysAsItWas) {
  const std::string target = scratch_ / "locked.bin";
  test::writeBytes(target, bodyOf(40));
  // The folder itself stays writable, and POSIX lets a file be renamed over a read-only one there.
  // The refusal therefore has to come from the target's own mode, not from a failing rename.
  test::fs::permissions(target, test::fs::perms::owner_read | test::fs::perms::group_read);
  server_->putBody("body", bodyOf(2500));
  EXPECT_FALSE(download(url("/file/body"), target));
  EXPECT_EQ(test::readBytes(target), bodyOf(40));
  // The content alone would not show that the mode had been changed on the way, so it is compared
  // too.
  EXPECT_EQ(test::fs::status(target).permissions(),
            test::fs::perms::owner_read | test::fs::perms::group_read);
}

TEST_F(DownFileTest, DirectoryTargetStaysAsItWas) {
  test::fs::create_directory(scratch_ / "folder");
  test::writeBytes(scratch_ / "folder/inside", bodyOf(10));
  server_->putBody("body", bodyOf(2500));
  EXPECT_FALSE(download(url("/file/body"), scratch_ / "folder"));
  // The helper leaves the target's own name out of its comparison, so what happened inside the
  // folder has to be checked here.
  EXPECT_EQ(test::entriesOf(scratch_ / "folder"), std::vector<std::string>{"inside"});
}

TEST_F(DownFileTest, MissingDirectoryGivesFalse) {
  server_->putBody("body", bodyOf(2500));
  EXPECT_FALSE(download(url("/file/body"), scratch_ / "missing/out.bin"));
  // The missing parent must not be created as a side effect of the failed call.
  EXPECT_FALSE(test::fs::exists(scratch_ / "missing"));
}

TEST_F(DownFileTest, EmptyPathGivesFalse) {
  server_->putBody("body", bodyOf(10));
  // Calls DownFile directly, since the helper would have to derive a folder and a file name from
  // the empty path.
  EXPECT_FALSE(HttpDownload().DownFile(Text::fromUtf8(url("/file/body")), Text()));
}

// A NUL would cut the URL or the target to another one: false, before any connection, and no
// file is made under either name.
TEST_F(DownFileTest, NulInTheUrlOrTheTargetGivesFalse) {
  server_->putBody("payload", bodyOf(10));
  // Built by count, because a literal u"\0" would be read as a terminated string and add no
  // character.
  const std::u16string nul(1, u'\0');
  const std::string target = scratch_ / "safe.txt";
  const std::size_t requestsBefore = server_->requests().size();
  // Cut at the NUL, this URL would be the served /file/payload, and the call would succeed. That
  // makes a cut visible as true, as one more request and as a file.
  EXPECT_FALSE(HttpDownload().DownFile(Text(Text::fromUtf8(url("/file/payload")).units() + nul + u"/../safe.txt"),
                                       Text::fromUtf8(target)));
  // Here the cut target would be safe.txt itself, while the whole name would end in ".upload".
  EXPECT_FALSE(HttpDownload().DownFile(Text::fromUtf8(url("/file/payload")),
                                       Text(Text::fromUtf8(target).units() + nul + u".upload")));
  // An unchanged count shows that both calls were refused before a request reached the server.
  EXPECT_EQ(server_->requests().size(), requestsBefore);
  EXPECT_EQ(test::entriesOf(scratch_.path()), std::vector<std::string>{});
}

TEST_F(DownFileTest, WildcardsNameOneExactFile) {
  // Read as patterns, a*.bin would match all three names and a?.bin would match ab.bin. On the
  // file system both are ordinary names.
  for (const char* other : {"ab.bin", "axyz.bin", "a.bin"}) {
    test::writeBytes(scratch_ / other, bodyOf(30));
  }
  server_->putBody("body", bodyOf(2500));
  ASSERT_TRUE(download(url("/file/body"), scratch_ / "a*.bin"));
  ASSERT_TRUE(download(url("/file/body"), scratch_ / "a?.bin"));
  EXPECT_EQ(test::readBytes(scratch_ / "a*.bin"), bodyOf(2500));
  EXPECT_EQ(test::readBytes(scratch_ / "a?.bin"), bodyOf(2500));
  // The neighbours keep their 30 bytes; a download that had landed in one of them would have left
  // 2500.
  for (const char* other : {"ab.bin", "axyz.bin", "a.bin"}) {
    EXPECT_EQ(test::readBytes(scratch_ / other), bodyOf(30)) << other;
  }
}

TEST_F(DownFileTest, NeverUsesTheConfiguredProxy) {
  ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(test::closedPort())).c_str(), 1);
  ::setenv("ALL_PROXY", ("http://127.0.0.1:" + std::to_string(test::closedPort())).c_str(), 1);
  // Both proxy variables now point at a closed port, so a call that obeyed them would fail to
  // connect.
  server_->putBody("body", bodyOf(100));
  EXPECT_TRUE(download(url("/file/body"), scratch_ / "out.bin"));
  const auto requests = server_->requests();
  ASSERT_FALSE(requests.empty());
  // A client sends a server the bare path but sends a proxy the full address, so this request line
  // shows that the call went direct.
  EXPECT_TRUE(requests.back().starts_with("GET /file/body HTTP/1.1\r\n")) << requests.back();
}

// A server that keeps the connection open: the next call to it goes over the same connection,
// plain or TLS, and once the client lets its kept connections go, no descriptor stays open.
TEST_F(DownFileTest, NextCallTakesTheKeptConnection) {
  for (const Kind listener : {Kind::Plain, Kind::Tls}) {
    const auto descriptors = openDescriptorsOutsideTheClient();
    // DownFile is called directly because the download() helper closes the idle connections around
    // each call, and there would be nothing left to reuse. Each call has its own HttpDownload, so
    // the connection must outlive the object.
    for (const char* name : {"first.txt", "second.txt"}) {
      ASSERT_TRUE(HttpDownload().DownFile(Text::fromUtf8(url("/connection?keep=1", listener)),
                                          Text::fromUtf8(scratch_ / name)));
    }
    // Equal contents are the evidence for one shared connection, so the check depends on the
    // /connection answer differing between connections.
    EXPECT_EQ(test::readBytes(scratch_ / "first.txt"), test::readBytes(scratch_ / "second.txt"));
    EXPECT_EQ(openDescriptorsOutsideTheClient(), descriptors) << "descriptor left open";
  }
}

// A server that closes a connection it said it would keep, while it is idle or just as the next
// request arrives on it: the next call goes over a new connection and gets its whole body.
struct ClosedKeptConnection {
  const char* name;
  // The value of the keep parameter on the first request: "close" ends the connection while it is
  // idle, "drop" when the next request arrives.
  const char* keep;
  Kind listener;
  friend void PrintTo(const ClosedKeptConnection& c, std::ostream* os) { *os << c.name; }
};

class DownFileClosedKeptConnectionTest
    : public DownFileTest,
      public ::testing::WithParamInterface<ClosedKeptConnection> {};

TEST_P(DownFileClosedKeptConnectionTest, DoesNotFailTheNextCall) {
  server_->putBody("first", bodyOf(1500));
  // The sizes differ, 1500 and 70000 bytes, so neither body can pass for the other.
  server_->putBody("second", bodyOf(70000));
  const Kind listener = GetParam().listener;
  const auto descriptors = openDescriptorsOutsideTheClient();
  HttpDownload download;
  ASSERT_TRUE(download.DownFile(
      Text::fromUtf8(url(std::string("/file/first?keep=") + GetParam().keep, listener)),
      Text::fromUtf8(scratch_ / "first.bin")));
  // This request meets the dead connection. In the drop cases it may already have been sent there,
  // so it has to go out again on a new connection for the call to give true.
  ASSERT_TRUE(download.DownFile(Text::fromUtf8(url("/file/second", listener)),
                                Text::fromUtf8(scratch_ / "second.bin")));
  EXPECT_EQ(test::readBytes(scratch_ / "first.bin"), bodyOf(1500));
  EXPECT_EQ(test::readBytes(scratch_ / "second.bin"), bodyOf(70000));
  EXPECT_EQ(openDescriptorsOutsideTheClient(), descriptors) << "descriptor left open";
}

INSTANTIATE_TEST_SUITE_P(
    Closes, DownFileClosedKeptConnectionTest,
    ::testing::Values(ClosedKeptConnection{"WhileIdle", "close", Kind::Plain},
                      ClosedKeptConnection{"OnTheNextRequest", "drop", Kind::Plain},
                      ClosedKeptConnection{"TlsWhileIdle", "close", Kind::Tls},
                      ClosedKeptConnection{"TlsOnTheNextRequest", "drop", Kind::Tls}),
    caseName<ClosedKeptConnection>);

// Calls from several threads at once share the kept connections and the TLS sessions: every
// call still gets its own body, whole.
TEST_F(DownFileTest, ThreadsSharingKeptConnectionsEachGetTheirOwnBody) {
  constexpr int kThreads = 4;
  constexpr int kCallsPerThread = 6;
  // The size tells the calls apart: thread 1, call 0 gets 3000 + 977 * 10 = 12770 bytes, thread 0,
  // call 5 gets 7885. This holds while there are at most ten calls per thread; thread 0, call 10
  // would equal thread 1, call 0.
  auto bodyFor = [](int thread, int call) { return test::patternBytes(3000 + 977 * (thread * 10 + call)); };
  for (int thread = 0; thread < kThreads; ++thread) {
    for (int call = 0; call < kCallsPerThread; ++call) {
      server_->putBody("t" + std::to_string(thread) + "c" + std::to_string(call), bodyFor(thread, call));
    }
  }
  const auto descriptors = openDescriptorsOutsideTheClient();
  // One counter per thread: each thread writes its own element, so no lock is needed, and a
  // failure shows which thread went wrong.
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    // The index is captured by value because the loop goes on changing it while the thread runs;
    // the rest is shared by reference and lives until after the join.
    threads.emplace_back([&, thread] {
      for (int call = 0; call < kCallsPerThread; ++call) {
        const std::string name = "t" + std::to_string(thread) + "c" + std::to_string(call);
        // Alternating listeners gives each thread three plain and three TLS calls, so both kinds
        // of kept connection are contended.
        const Kind listener = call % 2 == 0 ? Kind::Plain : Kind::Tls;
        const std::string target = scratch_ / (name + ".bin");
        // Not the download() helper: it would close the idle connections that the other threads
        // are sharing, and its descriptor counts would include their open files.
        const bool saved = HttpDownload().DownFile(
            Text::fromUtf8(url("/file/" + name + "?keep=1", listener)), Text::fromUtf8(target));
        if (!saved || test::readBytes(target) != bodyFor(thread, call)) ++wrong[thread];
      }
    });
  }
  // Joining comes before reading the counters and counting descriptors, and a std::thread
  // destroyed while still joinable would end the process.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
  EXPECT_EQ(openDescriptorsOutsideTheClient(), descriptors) << "descriptor left open";
}

}  // namespace
}  // namespace varnok
