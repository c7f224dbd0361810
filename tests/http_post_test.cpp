// HttpRequest.PostInfo against real servers on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "http/HttpRequest.h"
#include "platform/AutomationError.h"
#include "tests/CaseName.h"
#include "tests/HttpTestServer.h"
#include "tests/InternetTestHooks.h"
#include "tests/SmallFileSystem.h"
#include "tests/TestSupport.h"

namespace varnok {
namespace {

using test::HttpTestServer;
using Kind = HttpTestServer::Kind;
using test::caseName;
using test::utf8Text;

// Both line breaks belong to the needle, so the whole header line must match: a longer value, or a
// name that merely ends in Content-Type, is not found.
constexpr std::string_view kContentTypeLine =
    "\r\nContent-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n";

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// The arguments of one call, which PostInfo may change.
struct PostCall {
  Text srv = u"127.0.0.1";
  // Zero makes post(PostCall&) fill in the port of the suite's server; another value is used as it
  // stands.
  std::int32_t port = 0;
  Text script;
  Text postdat;
};

// Checks, however a call ends, that it left no descriptor open, beyond what the internet client
// keeps for later calls and lets go on request, and no file in the temporary directory.
std::size_t openDescriptorsOutsideTheClient() {
  // Connections that the client keeps idle would count as open descriptors, so they go first. Both
  // counts of a comparison are taken this way.
  internet_test_hooks::closeIdleConnections();
  return test::openDescriptorCount();
}

// The constructor counts the descriptors before the call and the destructor compares afterwards,
// so the object must be declared ahead of the call and go out of scope after it, by return or by
// exception.
class AfterCallCheck {
 public:
  explicit AfterCallCheck(std::string temporaryDirectory)
      : temporaryDirectory_(std::move(temporaryDirectory)),
        descriptors_(openDescriptorsOutsideTheClient()) {}
  // This also runs while an AutomationError unwinds the stack, so it uses EXPECT, which records a
  // failure and goes on.
  ~AfterCallCheck() {
    EXPECT_EQ(openDescriptorsOutsideTheClient(), descriptors_) << "descriptor left open";
    EXPECT_EQ(test::entriesOf(temporaryDirectory_), std::vector<std::string>{})
        << "temporary file left behind";
  }

 private:
  // Fixed at construction: a test that points TMPDIR elsewhere has to check that other directory
  // itself.
  std::string temporaryDirectory_;
  std::size_t descriptors_;
};

// The server lives as long as the suite, while each test gets a new fixture object and with it an
// empty temporary directory. PostInfo runs through post, which wraps the call in an
// AfterCallCheck.
class PostInfoTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<HttpTestServer>(
      std::vector<HttpTestServer::Listener>{{Kind::Plain}}); }
  static void TearDownTestSuite() { server_.reset(); }

  // Brings the shared state back to a known start: requests recorded for an earlier test would
  // upset the exact request counts that tests assert.
  void SetUp() override {
    // Some tests set http_proxy and do not unset it, so the proxy settings have to be cleared
    // before each test.
    test::clearProxyEnvironment();
    internet_test_hooks::closeIdleConnections();
    server_->forgetRequests();
    const char* previous = std::getenv("TMPDIR");
    // Copied before setenv runs, since the pointer from getenv may no longer hold once the
    // variable changes.
    previousTemporaryDirectory_ = previous ? previous : "";
    ::setenv("TMPDIR", temporaryDirectory_.path().c_str(), 1);
  }
  // Runs after a failed assertion or a skip too, so a test may change TMPDIR without putting it
  // back.
  void TearDown() override {
    if (previousTemporaryDirectory_.empty()) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", previousTemporaryDirectory_.c_str(), 1);
    }
  }

  // PostInfo to the suite's server, or to call.port when it is set.
  Text post(PostCall& call) {
    // The port is written into the caller's struct. A port of 0 therefore never reaches PostInfo
    // from here, and the test of that value calls PostInfo itself.
    if (call.port == 0) call.port = server_->port();
    // Declared before the return statement, so its destructor runs once the answer has been built,
    // or when PostInfo throws.
    AfterCallCheck check(temporaryDirectory_.path());
    return HttpRequest().PostInfo(call.srv, call.port, call.script, call.postdat);
  }
  // Takes UTF-8. What PostInfo writes back into its arguments is lost with the local struct; a
  // test that looks at it uses the other overload.
  Text post(const std::string& script, const std::string& body = "a=1") {
    PostCall call{u"127.0.0.1", 0, Text::fromUtf8(script), Text::fromUtf8(body)};
    return post(call);
  }

  static std::unique_ptr<HttpTestServer> server_;
  test::ScratchDirectory temporaryDirectory_;
  // Empty stands for "was not set", and TearDown then removes the variable.
  std::string previousTemporaryDirectory_;
};

std::unique_ptr<HttpTestServer> PostInfoTest::server_;

// The bodies used are ASCII, so the size of the string is also the number of bytes expected on the
// wire.
struct FormBody {
  const char* name;
  std::string body;
};

class PostInfoRequestTest : public PostInfoTest, public ::testing::WithParamInterface<FormBody> {};

// Checks the raw request as the server recorded it, one property at a time, so that the order of
// the headers stays free.
TEST_P(PostInfoRequestTest, GoesOutAsAnHttp10FormPost) {
  server_->putBody("ok", bytesOf("ok"));
  EXPECT_EQ(post("/file/ok?x=1", GetParam().body), Text(u"ok"));
  const auto requests = server_->requests();
  // Stops the test here if the count is wrong, because requests[0] is read next; it also shows
  // that the call was not sent twice.
  ASSERT_EQ(requests.size(), 1u);
  const std::string& request = requests[0];
  const std::string port = std::to_string(server_->port());
  EXPECT_TRUE(request.starts_with("POST /file/ok?x=1 HTTP/1.0\r\n")) << request;
  EXPECT_NE(request.find("\r\nHost: 127.0.0.1:" + port + "\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("\r\nUser-Agent: http generic\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find(kContentTypeLine), std::string::npos) << request;
  // Equal first and last positions mean a single occurrence: a default header added beside the
  // wanted one would make them differ. The check before this one rules out that both are npos.
  EXPECT_EQ(request.find("Content-Type"), request.rfind("Content-Type")) << request;
  // The length counts the body as given, with percent escapes left alone: "name=%E4%B8%AD&v=a%20b"
  // is 22 bytes, and the empty body still needs a length of 0.
  EXPECT_NE(request.find("\r\nContent-Length: " + std::to_string(GetParam().body.size()) + "\r\n"),
            std::string::npos)
      << request;
  // The body must follow the blank line directly with nothing after it; for the empty body the
  // request ends at the blank line.
  EXPECT_TRUE(request.ends_with("\r\n\r\n" + GetParam().body)) << request;
}

INSTANTIATE_TEST_SUITE_P(Bodies, PostInfoRequestTest,
                         ::testing::Values(FormBody{"Empty", ""},
                                           FormBody{"Form", "name=%E4%B8%AD&v=a%20b"},
                                           FormBody{"Long", std::string(5000, 'q')}),
                         caseName<FormBody>);

// A body with characters outside ASCII goes out whole, as all of its ANSI bytes.
TEST_F(PostInfoTest, SendsEveryAnsiByteOfTheBody) {
  // The expected bytes hold only under code page 936, which is set for the scope of this object.
  test::ScopedCodePage gbk(936);
  server_->putBody("ok", bytesOf("ok"));
  EXPECT_EQ(post("/file/ok", "\xE5\x90\x8D=\xE4\xB8\xAD\xE6\x96\x87"), Text(u"ok"));  // 名=中文
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  // The text has 4 characters and 10 bytes in UTF-8, but 2 + 1 + 4 = 7 bytes in code page 936. A
  // length taken from the characters would cut the body after 4 bytes.
  EXPECT_NE(requests[0].find("\r\nContent-Length: 7\r\n"), std::string::npos) << requests[0];
  EXPECT_TRUE(requests[0].ends_with("\r\n\r\n\xC3\xFB=\xD6\xD0\xCE\xC4")) << requests[0];
}

// The parameters are the size handed to utf8Text and the query that shapes how the server sends
// the answer.
class PostInfoAnswerTest
    : public PostInfoTest,
      public ::testing::WithParamInterface<std::tuple<std::size_t, std::string>> {};

TEST_P(PostInfoAnswerTest, IsDecodedWhateverTheChunks) {
  const auto& [size, shape] = GetParam();
  const std::string text = utf8Text(size);
  server_->putBody("answer", bytesOf(text));
  // The expected text is the same for each shape, so a 404 or 500 status does not turn the answer
  // into a failure.
  EXPECT_EQ(post("/file/answer" + shape), Text::fromUtf8(text));
}

// 7 sizes by 8 shapes give 56 cases. 2047, 2048 and 2049 lie just below, at and just above the
// 2048-byte chunk of one of the shapes.
INSTANTIATE_TEST_SUITE_P(
    Sizes, PostInfoAnswerTest,
    ::testing::Combine(::testing::Values(0u, 1u, 2047u, 2048u, 2049u, 5000u, 20000u),
                       ::testing::Values("", "?chunk=700", "?chunk=2048", "?chunk=3000",
                                         "?status=404&chunk=1000", "?status=500",
                                         "?nolength=1&chunk=1500", "?extra=900")),
    [](const auto& test) {
      // GoogleTest takes only letters, digits and underscores in a case name, and the names must
      // differ: size 2048 with "?chunk=700" becomes "Bytes2048_chunk_700".
      std::string shape;
      // The cast matters because isalnum is undefined for a negative char other than EOF.
      for (char c : std::get<1>(test.param)) shape += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return "Bytes" + std::to_string(std::get<0>(test.param)) + shape;
    });

// An HTTP/1.0 request does not ask to keep its connection, so even a server that would keep it
// sees every call on a new one.
TEST_F(PostInfoTest, EveryCallHasAConnectionOfItsOwn) {
  const Text first = post("/connection?keep=1");
  const Text second = post("/connection?keep=1");
  // An empty first answer would also differ from the second, so it is ruled out before the two are
  // compared.
  EXPECT_NE(first, Text());
  EXPECT_NE(first, second);
  for (const std::string& request : server_->requests()) {
    EXPECT_EQ(request.find("\r\nConnection:"), std::string::npos) << request;
  }
}

// Calls from several threads at once, sharing the client's caches: each gets its own answer,
// and no temporary file or descriptor stays behind.
TEST_F(PostInfoTest, ThreadsEachGetTheirOwnAnswer) {
  constexpr int kThreads = 4;
  constexpr int kCallsPerThread = 5;
  // Since call stays below 10, each pair has a size of its own, from 100 for thread 0, call 0 to
  // 100 + 531 * 34 = 18154 for thread 3, call 4. An answer given to the wrong thread therefore
  // shows.
  auto answerFor = [](int thread, int call) { return utf8Text(100 + 531 * (thread * 10 + call)); };
  for (int thread = 0; thread < kThreads; ++thread) {
    for (int call = 0; call < kCallsPerThread; ++call) {
      server_->putBody("t" + std::to_string(thread) + "c" + std::to_string(call),
                       bytesOf(answerFor(thread, call)));
    }
  }
  // One check around all threads, not one per call: a check inside a thread would count the
  // descriptors and spool files of the calls running beside it.
  const std::size_t descriptors = openDescriptorsOutsideTheClient();
  // Each thread writes only its own element, so no lock is needed; the elements are read after the
  // join.
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    // thread is captured by value because the loop goes on changing it while the new thread runs.
    threads.emplace_back([&, thread] {
      for (int call = 0; call < kCallsPerThread; ++call) {
        Text srv(u"127.0.0.1");
        std::int32_t port = server_->port();
        Text script = Text::fromUtf8("/file/t" + std::to_string(thread) + "c" + std::to_string(call));
        if (HttpRequest().PostInfo(srv, port, script, Text(u"a=1")) !=
            Text::fromUtf8(answerFor(thread, call))) {
          ++wrong[thread];
        }
      }
    });
  }
  // Joining comes before the results are read, the descriptors counted and the directory listed,
  // as running calls would disturb all three.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
  EXPECT_EQ(openDescriptorsOutsideTheClient(), descriptors) << "descriptor left open";
  EXPECT_EQ(test::entriesOf(temporaryDirectory_.path()), std::vector<std::string>{});
}

// An HTTP error status is no failure to PostInfo: the page that comes with it is the answer.
TEST_F(PostInfoTest, NotFoundPageComesBackAsText) {
  EXPECT_EQ(post("/no/such/form"), Text(u"<html><body>not found</body></html>"));
}

// Calls that reach no server, or lose it, give what arrived: here nothing.
struct LostAnswer {
  const char* name;
  // A function rather than a finished PostCall, so that closedPort() picks its port when the test
  // runs and not when the cases are registered.
  PostCall (*call)();
};

class PostInfoLostTest : public PostInfoTest, public ::testing::WithParamInterface<LostAnswer> {};

TEST_P(PostInfoLostTest, GivesTheEmptyText) {
  // The body is there to be fetched, so a case that did get through would give text and fail the
  // test.
  server_->putBody("answer", bytesOf(utf8Text(3000)));
  PostCall call = GetParam().call();
  EXPECT_EQ(post(call), Text());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, PostInfoLostTest,
    ::testing::Values(
        LostAnswer{"RefusedPort",
                   [] { return PostCall{u"127.0.0.1", test::closedPort(), u"/file/answer", u""}; }},
        LostAnswer{"UnresolvableName",
                   [] { return PostCall{u"varnok-test.invalid", 80, u"/file/answer", u""}; }},
        LostAnswer{"EmptyServerName", [] { return PostCall{u"", 80, u"/file/answer", u""}; }},
        LostAnswer{"DroppedBeforeBody",
                   [] { return PostCall{u"127.0.0.1", 0, u"/file/answer?drop=0", u""}; }},
        LostAnswer{"RedirectLoop", [] { return PostCall{u"127.0.0.1", 0, u"/loop", u""}; }},
        LostAnswer{"NoHttpAnswer", [] { return PostCall{u"127.0.0.1", 0, u"/garbage", u""}; }},
        LostAnswer{"NegativeLength", [] { return PostCall{u"127.0.0.1", 0, u"/badlength", u""}; }},
        LostAnswer{"ElevenRedirects",
                   [] {
                     // A path without host and port: the suite's port is not known here, since
                     // post fills it in later.
                     const std::string target = "/file/answer";
                     return PostCall{u"127.0.0.1", 0,
                                     Text::fromUtf8(test::redirectChain(target, 11)), u""};
                   }}),
    caseName<LostAnswer>);

// A body cut short, by a dropped connection or by one closed properly before the announced length.
class PostInfoCutShortTest : public PostInfoTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(PostInfoCutShortTest, GivesWhatArrived) {
  const std::string text = utf8Text(5000);
  server_->putBody("answer", bytesOf(text));
  // PostInfo gives no sign of the cut: the first 3000 of 5000 bytes come back as an ordinary text.
  // The expected value is decoded from the same 3000 bytes, wherever in a character the cut falls.
  EXPECT_EQ(post(std::string("/file/answer?") + GetParam()), Text::fromUtf8(text.substr(0, 3000)));
}

// The case names are the first four characters of the parameter: "drop" and "shor".
INSTANTIATE_TEST_SUITE_P(Cuts, PostInfoCutShortTest, ::testing::Values("drop=3000", "short=3000"),
                         [](const auto& test) { return std::string(test.param).substr(0, 4); });

// A server that reads the request and never answers: the no-progress time-out ends the call,
// well before the server would give up after 20 s.
TEST_F(PostInfoTest, SilentServerGivesTheEmptyTextAfterTheNoProgressTime) {
  // Cuts the no-progress time to 1 second for this call. The setting outlives the test and SetUp
  // does not reset it, so it is put back after the call.
  internet_test_hooks::setTimeouts(60, 1);
  server_->putBody("answer", bytesOf("never sent"));
  const auto started = std::chrono::steady_clock::now();
  const Text result = post("/file/answer?mute=1");
  const auto elapsed = std::chrono::steady_clock::now() - started;
  internet_test_hooks::setTimeouts(60, 60);
  EXPECT_EQ(result, Text());
  // 15 seconds leaves a slow machine room above the 1 second time-out, yet stays below the 20
  // seconds at which the server itself would end the call.
  EXPECT_LT(elapsed, std::chrono::seconds(15));
}

// While the server stalls mid-body the answer sits in an owner-only "hr" file of the temporary
// directory; the stalled transfer then fails and gives what arrived.
TEST_F(PostInfoTest, StalledAnswerIsSpooledOwnerOnlyThenCutShort) {
  internet_test_hooks::setTimeouts(60, 1);
  const std::string text = utf8Text(5000);
  server_->putBody("answer", bytesOf(text));
  // The call runs in a thread of its own so that this one can look at the directory meanwhile. The
  // future waits for it even if an assertion leaves the test early, and text, declared before it,
  // is still alive then.
  auto result = std::async(std::launch::async, [&] { return post("/file/answer?stall=2500"); });
  std::vector<std::string> spooled;
  // Looks every 10 ms for up to about 5 seconds and stops at the first entry. The stall of about a
  // second leaves many looks while the file exists.
  for (int i = 0; i < 500 && spooled.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    spooled = test::entriesOf(temporaryDirectory_.path());
  }
  ASSERT_EQ(spooled.size(), 1u);
  EXPECT_TRUE(spooled[0].starts_with("hr")) << spooled[0];
  struct stat status {};
  // Has to happen before result.get(): once the call has ended, the file is gone.
  ASSERT_EQ(::stat((temporaryDirectory_ / spooled[0]).c_str(), &status), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner,
  // nothing for group and others.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // Waits for the call, whose own check then finds the directory empty again; the text is the 2500
  // bytes sent before the stall.
  EXPECT_EQ(result.get(), Text::fromUtf8(text.substr(0, 2500)));
  internet_test_hooks::setTimeouts(60, 60);
}

// 301, 302 and 303 turn the POST into a GET without a body, while 307 and 308 repeat the POST with
// its body.
struct Redirect {
  const char* name;
  int code;
  const char* method;  // of the request that reaches the target
  bool bodyKept;
};

class PostInfoRedirectTest : public PostInfoTest, public ::testing::WithParamInterface<Redirect> {};

TEST_P(PostInfoRedirectTest, ReachesTheTargetWithTheRightMethod) {
  server_->putBody("answer", bytesOf("moved here"));
  const std::string target = "http://127.0.0.1:" + std::to_string(server_->port()) + "/file/answer";
  EXPECT_EQ(post(test::redirectChain(target, 1, GetParam().code), "k=v"), Text(u"moved here"));
  const auto requests = server_->requests();
  // One request for the redirect and one for its target; both are read below.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].starts_with("POST /redirect?")) << requests[0];
  EXPECT_TRUE(requests[1].starts_with(std::string(GetParam().method) + " /file/answer HTTP/1.0\r\n"))
      << requests[1];
  // Compares two truth values, so it checks both ways: a body sent with the GET fails just as a
  // body missing from the repeated POST does.
  EXPECT_EQ(requests[1].ends_with("\r\n\r\nk=v"), GetParam().bodyKept) << requests[1];
}

INSTANTIATE_TEST_SUITE_P(Redirects, PostInfoRedirectTest,
                         ::testing::Values(Redirect{"Moved301", 301, "GET", false},
                                           Redirect{"Found302", 302, "GET", false},
                                           Redirect{"SeeOther303", 303, "GET", false},
                                           Redirect{"Temporary307", 307, "POST", true},
                                           Redirect{"Permanent308", 308, "POST", true}),
                         caseName<Redirect>);

// 65536 and -32769 are the first values that fit 16 bits neither unsigned nor signed. A negative
// port that fits is accepted: the ports test below reaches 40000 with -25536.
TEST_F(PostInfoTest, PortOutsideSixteenBitsOverflowsBeforeAnyConnection) {
  for (const std::int32_t port : {65536, -32769, std::numeric_limits<std::int32_t>::max(),
                                  std::numeric_limits<std::int32_t>::min()}) {
    PostCall call{u"127.0.0.1", port, u"/file/answer", u"a=1"};
    try {
      post(call);
      ADD_FAILURE() << "no error for port " << port;
    } catch (const AutomationError& error) {
      EXPECT_EQ(error.number(), PlatformError::kOverflow) << port;
      EXPECT_EQ(error.description(), "Overflow");
    }
    // The failed call must leave the caller's variable as it was.
    EXPECT_EQ(call.port, port);
  }
  EXPECT_TRUE(server_->requests().empty());
}

// A NUL would cut the server's name or the target to another one: the call is refused before
// any connection. The body goes with its length, so a NUL in it is sent as it is.
TEST_F(PostInfoTest, NulInServerOrScriptIsRefusedAndInTheBodyIsSent) {
  const std::u16string nul(1, u'\0');
  const PostCall refused[] = {
      {Text(u"127.0.0.1" + nul + u".example"), 0, u"/file/ok", u"a=1"},
      {u"127.0.0.1", 0, Text(u"/file/payload" + nul + u"/../ok"), u"a=1"},
  };
  server_->putBody("ok", bytesOf("ok"));
  for (PostCall call : refused) {
    try {
      post(call);
      ADD_FAILURE() << "a NUL was taken";
    } catch (const AutomationError& error) {
      EXPECT_EQ(error.number(), PlatformError::kInvalidProcedureCall);
    }
  }
  EXPECT_TRUE(server_->requests().empty());
  PostCall withNulBody{u"127.0.0.1", 0, u"/file/ok", Text(u"a=1" + nul + u"b=2")};
  EXPECT_EQ(post(withNulBody), Text(u"ok"));
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].ends_with(std::string("\r\n\r\na=1\0b=2", 11))) << requests[0];
}

TEST_F(PostInfoTest, ServerAndScriptComeBackThroughAnsiBytes) {
  test::ScopedCodePage western(1252);
  // U+4E2D has no place in code page 1252 and U+00E9 has one, so the first comes back as "?" and
  // the second unchanged. The name under "invalid" keeps the call off the network.
  PostCall call{u"\u4E2D.invalid", 80, u"/caf\u00E9/\u6587", u""};
  EXPECT_EQ(post(call), Text());
  // The converted values are written back although the call itself gives nothing.
  EXPECT_EQ(call.srv, Text(u"?.invalid"));
  EXPECT_EQ(call.script, Text(u"/caf\u00E9/?"));
}

TEST_F(PostInfoTest, ScriptOutsideAsciiGoesOutPercentEncoded) {
  test::ScopedCodePage gbk(936);
  server_->putBody("ok", bytesOf("ok"));
  PostCall call{u"127.0.0.1", 0, u"/file/ok?q=\u4E2D", u""};
  EXPECT_EQ(post(call), Text(u"ok"));
  // The escaping is for the wire only: the caller's variable keeps the character.
  EXPECT_EQ(call.script, Text(u"/file/ok?q=\u4E2D"));
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  // In code page 936 U+4E2D is the two bytes D6 D0, and each is escaped by itself; UTF-8 would
  // give three escapes.
  EXPECT_TRUE(requests[0].starts_with("POST /file/ok?q=%D6%D0 HTTP/1.0\r\n")) << requests[0];
}

TEST_F(PostInfoTest, UsesTheConfiguredProxy) {
  server_->putBody("ok", bytesOf("through the proxy"));
  // Nothing listens on this port, so the answer can only have come through the proxy.
  const int unreachable = test::closedPort();
  ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(server_->port())).c_str(), 1);
  PostCall call{u"127.0.0.1", unreachable, u"/file/ok", u"a=1"};
  EXPECT_EQ(post(call), Text(u"through the proxy"));
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  // A proxy is sent the full URL in the request line, where a server asked directly sees only the
  // path.
  EXPECT_TRUE(requests[0].starts_with("POST http://127.0.0.1:" + std::to_string(unreachable) +
                                      "/file/ok HTTP/1.0\r\n"))
      << requests[0];
}

// A name under "invalid" is refused before anything leaves the process: not even a proxy, which
// would otherwise resolve it, gets the request.
TEST_F(PostInfoTest, ReservedInvalidNameIsNeverSentEvenToAProxy) {
  ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(server_->port())).c_str(), 1);
  // The plain form, capitals with a trailing dot, and the bare label without a dot before it.
  for (const char16_t* name : {u"varnok-test.invalid", u"A.B.INVALID.", u"invalid"}) {
    PostCall call{name, 80, u"/file/ok", u"a=1"};
    EXPECT_EQ(post(call), Text());
  }
  // The empty text alone would not prove the refusal, as a failed call gives it too; the proxy
  // must have seen nothing.
  EXPECT_TRUE(server_->requests().empty());
}

// A temporary file that cannot be made raises the platform's file error after the request went
// out; the handles are closed all the same (the call checks the descriptors).
TEST_F(PostInfoTest, UnusableTemporaryDirectoryRaisesAFileError) {
  server_->putBody("ok", bytesOf("ok"));
  test::ScratchDirectory elsewhere;
  // The two names add 242 characters to the path, yet each stays below the 255 bytes Linux allows
  // for one name. The directory can thus be made, and it is the length of the path that the call
  // refuses.
  const std::string longDirectory =
      elsewhere.path() + "/" + std::string(120, 'd') + "/" + std::string(120, 'e');
  test::fs::create_directories(longDirectory);
  for (const std::string& directory : {elsewhere.path() + "/missing", longDirectory}) {
    ::setenv("TMPDIR", directory.c_str(), 1);
    try {
      post("/file/ok");
      ADD_FAILURE() << "no error for " << directory;
    } catch (const AutomationError& error) {
      EXPECT_EQ(error.number(), PlatformError::kPathFileAccessError) << directory;
    }
  }
  // The check inside post looks at the fixture's directory, so these two directories are checked
  // here: no file left in one, and the other not created.
  EXPECT_TRUE(test::entriesOf(longDirectory).empty());
  EXPECT_FALSE(test::fs::exists(elsewhere.path() + "/missing"));
}

// A temporary directory on a full disk: the answer cannot be spooled, the call raises the
// platform's disk-full error and leaves neither file nor descriptor behind.
TEST_F(PostInfoTest, FullTemporaryDiskRaisesDiskFull) {
  test::SmallFileSystem disk(64);
  if (!disk.mounted()) GTEST_SKIP() << disk.refusal();
  // Leaves no room at all, so spooling the answer fails.
  disk.fillLeaving(0);
  ::setenv("TMPDIR", disk.path().c_str(), 1);
  server_->putBody("answer", bytesOf(utf8Text(20000)));
  try {
    post("/file/answer");
    ADD_FAILURE() << "no error";
  } catch (const AutomationError& error) {
    EXPECT_EQ(error.number(), PlatformError::kDiskFull);
    EXPECT_EQ(error.description(), "Disk full");
  }
  // What fills the disk has to go before the directory can be expected to be empty.
  disk.empty();
  EXPECT_EQ(test::entriesOf(disk.path()), std::vector<std::string>{});
}

// Whether this machine has IPv6 on its loopback interface: a kernel without IPv6, or with it
// turned off there, has no ::1 to listen on.
bool loopbackHasIpv6(std::string& why) {
  const int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) {
    why = std::string("this kernel makes no IPv6 socket: ") + std::strerror(errno);
    return false;
  }
  ::close(probe);
  std::ifstream disabled("/proc/sys/net/ipv6/conf/lo/disable_ipv6");
  int off = 0;
  if (disabled >> off && off != 0) {
    why = "IPv6 is turned off on the loopback interface (net.ipv6.conf.lo.disable_ipv6 = 1)";
    return false;
  }
  return true;
}

// The server ::1 reaches a server on the IPv6 loopback address, written with its brackets or
// without them, and the caller's text stays as it was.
class PostInfoIpv6Test : public PostInfoTest, public ::testing::WithParamInterface<const char16_t*> {
 protected:
  void SetUp() override {
    std::string why;
    if (!loopbackHasIpv6(why)) GTEST_SKIP() << "no IPv6 loopback address to test with: " << why;
    PostInfoTest::SetUp();
  }
};

TEST_P(PostInfoIpv6Test, ReachesTheServer) {
  HttpTestServer server({{Kind::PlainIpv6}});
  server.putBody("ok", bytesOf("answered over IPv6"));
  PostCall call{GetParam(), server.port(), u"/file/ok", u"a=1"};
  EXPECT_EQ(post(call), Text(u"answered over IPv6"));
  EXPECT_EQ(call.srv, Text(GetParam()));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].find("\r\nHost: [::1]:" + std::to_string(server.port()) + "\r\n"),
            std::string::npos)
      << requests[0];
}

INSTANTIATE_TEST_SUITE_P(Forms, PostInfoIpv6Test, ::testing::Values(u"::1", u"[::1]"),
                         [](const auto& test) {
                           return std::u16string_view(test.param).starts_with(u'[') ? "Bracketed"
                                                                                    : "Bare";
                         });

// Servers on the fixed ports 80, 443, 8443 and 40000; test processes running side by side take
// turns through the lock.
class PostInfoPortTest : public PostInfoTest {
 protected:
  // The lock comes first, because the fixed ports may be in use by another test process until it
  // is held. This function hides the base's, so it makes server_ itself.
  static void SetUpTestSuite() {
    lock_ = std::make_unique<test::FixedPortLock>();
    internet_test_hooks::trustAuthorityFile(test::testCertificates().authority);
    server_ = std::make_unique<HttpTestServer>(std::vector<HttpTestServer::Listener>{
        {Kind::Plain, 80}, {Kind::Tls, 443}, {Kind::Plain, 8443}, {Kind::Plain, 40000}});
  }
  static void TearDownTestSuite() {
    // The ports are given up before the lock; the other way round, the next process could hold the
    // lock and find them still taken.
    server_.reset();
    internet_test_hooks::trustAuthorityFile("");
    lock_.reset();
  }
  static std::unique_ptr<test::FixedPortLock> lock_;
};

std::unique_ptr<test::FixedPortLock> PostInfoPortTest::lock_;

// Ports 80 and 443 are the defaults of their schemes and do not show in the Host header. A
// negative port stands for its 16 unsigned bits: -25536 + 65536 = 40000, while the caller's
// variable keeps -25536.
struct PortCase {
  const char* name;
  std::int32_t port;
  std::int32_t portAfter;  // the caller's variable after the call
  const char* host;        // the Host header that the server saw
};

class PostInfoPortsTest : public PostInfoPortTest, public ::testing::WithParamInterface<PortCase> {};

TEST_P(PostInfoPortsTest, ReachTheirServer) {
  const PortCase& port = GetParam();
  server_->putBody("ok", bytesOf("answered"));
  // PostInfo is called directly, since post would replace port 0 with the port of the suite's
  // server.
  PostCall call{u"127.0.0.1", port.port, u"/file/ok", u"a=1"};
  HttpRequest request;
  {
    // request is declared outside this block and outlives the check, so a descriptor that the
    // object held on to after the call would be counted.
    AfterCallCheck check(temporaryDirectory_.path());
    EXPECT_EQ(request.PostInfo(call.srv, call.port, call.script, call.postdat), Text(u"answered"));
  }
  EXPECT_EQ(call.port, port.portAfter);
  const auto requests = server_->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_NE(requests.back().find(std::string("\r\nHost: ") + port.host + "\r\n"), std::string::npos)
      << requests.back();
}

// 443 speaks TLS (a plain request would fail there) and 8443 plain HTTP (a TLS handshake would).
INSTANTIATE_TEST_SUITE_P(
    Ports, PostInfoPortsTest,
    ::testing::Values(PortCase{"ZeroMeans80", 0, 80, "127.0.0.1"},
                      PortCase{"Http80", 80, 80, "127.0.0.1"},
                      PortCase{"Tls443", 443, 443, "127.0.0.1"},
                      PortCase{"Plain8443", 8443, 8443, "127.0.0.1:8443"},
                      PortCase{"Above32767", 40000, 40000, "127.0.0.1:40000"},
                      PortCase{"NegativeAs16Bits", -25536, -25536, "127.0.0.1:40000"}),
    caseName<PortCase>);

// Port 443 speaks TLS; a server there that cannot prove it is 127.0.0.1 gets no request, one that
// sends the request on to plain HTTP is not followed, and the call gives the empty text.
struct InsecureServer {
  const char* name;
  Kind kind;
  bool redirectsToPlain;
};

class PostInfoInsecureTest : public PostInfoTest,
                             public ::testing::WithParamInterface<InsecureServer> {
 protected:
  static void SetUpTestSuite() {
    // The tests use servers of their own, but SetUp calls server_->forgetRequests(), so the
    // suite's server has to exist as well.
    PostInfoTest::SetUpTestSuite();
    // Held for the whole suite, as each test binds port 443 anew.
    lock_ = std::make_unique<test::FixedPortLock>();
    internet_test_hooks::trustAuthorityFile(test::testCertificates().authority);
  }
  static void TearDownTestSuite() {
    internet_test_hooks::trustAuthorityFile("");
    lock_.reset();
    PostInfoTest::TearDownTestSuite();
  }
  static std::unique_ptr<test::FixedPortLock> lock_;
};

std::unique_ptr<test::FixedPortLock> PostInfoInsecureTest::lock_;

TEST_P(PostInfoInsecureTest, GivesTheEmptyTextAndSendsNothingInTheClear) {
  const InsecureServer& insecure = GetParam();
  // Listener 0 takes port 443 and listener 1 is plain HTTP, reached through port(1).
  HttpTestServer server({{insecure.kind, 443}, {Kind::Plain}});
  server.putBody("ok", bytesOf("secret answer"));
  const std::string plainTarget = "http://127.0.0.1:" + std::to_string(server.port(1)) + "/file/ok";
  // 307 keeps the method and the body, so following this redirect would send the form, password
  // included, over plain HTTP.
  const std::string script = insecure.redirectsToPlain ? test::redirectChain(plainTarget, 1, 307)
                                                       : std::string("/file/ok");
  PostCall call{u"127.0.0.1", 443, Text::fromUtf8(script), u"password=secret"};
  EXPECT_EQ(post(call), Text());
  // Only the first request, over TLS, may have arrived: never one at the plain listener.
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), insecure.redirectsToPlain ? 1u : 0u);
  if (!requests.empty()) {
    EXPECT_TRUE(requests[0].starts_with("POST /redirect?")) << requests[0];
  }
}

// A TLS session that the client keeps from a trusted server at 127.0.0.1:443 lets no other
// server there skip the certificate check: one that cannot prove who it is fails the first call
// and every call after it.
class PostInfoAfterTrustedSessionTest : public PostInfoInsecureTest {};

TEST_P(PostInfoAfterTrustedSessionTest, FailsEveryTime) {
  const InsecureServer& insecure = GetParam();
  {
    // Confined to its block so that port 443 is free again when the next server binds it.
    HttpTestServer trusted({{Kind::Tls, 443}});
    trusted.putBody("ok", bytesOf("trusted answer"));
    PostCall call{u"127.0.0.1", 443, u"/file/ok", u"a=1"};
    // Without this success there would be no session to keep and the rest would prove nothing.
    // post closes idle connections when it ends, so the calls below have to connect anew.
    ASSERT_EQ(post(call), Text(u"trusted answer"));
  }
  HttpTestServer server({{insecure.kind, 443}});
  server.putBody("ok", bytesOf("secret answer"));
  // The second attempt shows that a refused first call leaves nothing behind that lets the next
  // one through.
  for (int attempt = 0; attempt < 2; ++attempt) {
    PostCall call{u"127.0.0.1", 443, u"/file/ok", u"password=secret"};
    EXPECT_EQ(post(call), Text()) << "attempt " << attempt;
  }
  EXPECT_TRUE(server.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Servers, PostInfoInsecureTest,
    ::testing::Values(InsecureServer{"ExpiredCertificate", Kind::TlsExpired, false},
                      InsecureServer{"SelfSignedCertificate", Kind::TlsSelfSigned, false},
                      InsecureServer{"CertificateForAnotherName", Kind::TlsOtherName, false},
                      InsecureServer{"OnlyTls10", Kind::TlsVersion10, false},
                      InsecureServer{"RedirectToPlainHttp", Kind::Tls, true}),
    caseName<InsecureServer>);

INSTANTIATE_TEST_SUITE_P(
    Servers, PostInfoAfterTrustedSessionTest,
    ::testing::Values(InsecureServer{"ExpiredCertificate", Kind::TlsExpired, false},
                      InsecureServer{"SelfSignedCertificate", Kind::TlsSelfSigned, false},
                      InsecureServer{"CertificateForAnotherName", Kind::TlsOtherName, false},
                      InsecureServer{"OnlyTls10", Kind::TlsVersion10, false}),
    caseName<InsecureServer>);

}  // namespace
}  // namespace varnok
