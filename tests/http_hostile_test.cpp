// What a hostile or broken server can make of a call: servers of the tests' own on 127.0.0.1 that
// trickle, announce lengths that contradict each other or pass 2^63, send heads or trailers
// without end, or announce bodies far larger than they send. Each call ends well before the
// server itself gives up (20 s), DownFile gives false and keeps the old file, and PostInfo gives
// what arrived, as for any failure; well-formed answers, and a slow but real link, still work.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "http/HttpDownload.h"
#include "http/HttpRequest.h"
#include "tests/CaseName.h"
#include "tests/HttpTestServer.h"
#include "tests/InternetTestHooks.h"
#include "tests/Subprocess.h"
#include "tests/TestSupport.h"

namespace varnok {
namespace {

using test::HttpTestServer;

// The body every case serves: ASCII text, so that PostInfo's answer reads back byte for byte.
std::string bodyText(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

// The stall time of the tests: a transfer below the floor rate for this long fails.
constexpr long kStallSeconds = 2;
// Far below the 20 s after which the server would give up by itself.
constexpr auto kCallTimeBound = std::chrono::seconds(12);

enum class Outcome {
  Whole,    // the whole body: DownFile true, PostInfo the whole text
  Nothing,  // the call fails before the body: DownFile false, PostInfo the empty text
  Part,     // the call fails in the body: DownFile false, PostInfo a part of the body
};

struct HostileCase {
  const char* name;
  std::string path;  // on the server, with the query that shapes the answer
  std::size_t bodySize;
  Outcome outcome;
  std::string partAnswer = {};  // for Outcome::Part: PostInfo's exact answer, empty when any part will do
  friend void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }
};

class HostileServerTest : public ::testing::TestWithParam<HostileCase> {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<HttpTestServer>(std::vector<HttpTestServer::Listener>{{HttpTestServer::Kind::Plain}});
  }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    test::clearProxyEnvironment();
    internet_test_hooks::setTimeouts(kStallSeconds, kStallSeconds);
    ::setenv("TMPDIR", temporaryDirectory_.path().c_str(), 1);
    server_->putBody("body", test::bytesOf(bodyText(GetParam().bodySize)));
  }
  void TearDown() override {
    ::unsetenv("TMPDIR");
    internet_test_hooks::setTimeouts(60, 60);
  }

  static std::string url() { return "http://127.0.0.1:" + std::to_string(server_->port()) + GetParam().path; }

  static std::unique_ptr<HttpTestServer> server_;
  test::ScratchDirectory scratch_;
  test::ScratchDirectory temporaryDirectory_;
};

std::unique_ptr<HttpTestServer> HostileServerTest::server_;

TEST_P(HostileServerTest, DownFileEndsInTimeAndKeepsTheOldFileUnlessWhole) {
  const HostileCase& c = GetParam();
  const std::string target = scratch_ / "out.txt";
  test::writeBytes(target, test::bytesOf(std::string_view("the old file")));
  const auto started = std::chrono::steady_clock::now();
  const bool saved = HttpDownload().DownFile(Text::fromUtf8(url()), Text::fromUtf8(target));
  EXPECT_LT(std::chrono::steady_clock::now() - started, kCallTimeBound);
  EXPECT_EQ(saved, c.outcome == Outcome::Whole);
  const std::string expected = c.outcome == Outcome::Whole ? bodyText(c.bodySize) : "the old file";
  EXPECT_EQ(test::readBytes(target), test::bytesOf(expected));
}

TEST_P(HostileServerTest, PostInfoEndsInTimeWithWhatArrived) {
  const HostileCase& c = GetParam();
  Text srv(u"127.0.0.1");
  std::int32_t port = server_->port();
  Text script = Text::fromUtf8(c.path);
  const auto started = std::chrono::steady_clock::now();
  const std::string answer = HttpRequest().PostInfo(srv, port, script, Text(u"a=1")).toUtf8();
  EXPECT_LT(std::chrono::steady_clock::now() - started, kCallTimeBound);
  const std::string body = bodyText(c.bodySize);
  switch (c.outcome) {
    case Outcome::Whole: EXPECT_EQ(answer, body); break;
    case Outcome::Nothing: EXPECT_EQ(answer, ""); break;
    case Outcome::Part:
      if (!c.partAnswer.empty()) {
        EXPECT_EQ(answer, c.partAnswer);
      } else {
        EXPECT_LT(answer.size(), body.size());
        EXPECT_EQ(answer, body.substr(0, answer.size()));
      }
      break;
  }
  EXPECT_EQ(test::entriesOf(temporaryDirectory_.path()), std::vector<std::string>{}) << "spool file left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Servers, HostileServerTest,
    ::testing::Values(
        // Lengths: two that disagree, on two lines or in one list, one past 2^63, one that is no
        // number; lengths that agree are one length.
        HostileCase{"TwoDifferentLengths", "/file/body?lengths=3000~2500", 3000, Outcome::Nothing},
        HostileCase{"TwoDifferentLengthsShorterFirst", "/file/body?lengths=2500~3000", 3000, Outcome::Nothing},
        HostileCase{"DifferentLengthsInOneLine", "/file/body?lengths=3000,%202500", 3000, Outcome::Nothing},
        HostileCase{"LengthOf2To63", "/file/body?lengths=9223372036854775808", 3, Outcome::Nothing},
        HostileCase{"LengthPast64Bits", "/file/body?lengths=99999999999999999999999", 3, Outcome::Nothing},
        HostileCase{"LengthInHexadecimal", "/file/body?lengths=0xBB8", 3000, Outcome::Nothing},
        HostileCase{"TwoEqualLengths", "/file/body?lengths=3000~3000", 3000, Outcome::Whole},
        HostileCase{"EqualLengthsInOneLine", "/file/body?lengths=3000,%203000", 3000, Outcome::Whole},
        HostileCase{"LargestLengthThenClose", "/file/body?lengths=9223372036854775807", 3, Outcome::Part, "abc"},
        // A head or trailers without end: the head ends at libcurl's bound, the trailers at ours.
        HostileCase{"EndlessHead", "/endless", 0, Outcome::Nothing},
        HostileCase{"EndlessTrailers", "/endless?trailers=1", 0, Outcome::Part, "ok"},
        // Trickling below the floor rate fails once the stall time is over; a slow link above it
        // goes on past the stall time to the end.
        HostileCase{"TrickleOfTwoBytesASecond", "/file/body?rate=2", 3000, Outcome::Part},
        HostileCase{"TrickleOfFiftyBytesASecond", "/file/body?rate=50", 3000, Outcome::Part},
        HostileCase{"SlowLinkAboveTheFloor", "/file/body?rate=400", 1400, Outcome::Whole}),
    test::caseName<HostileCase>);

// libcurl writes a TLS connection's secrets to the file SSLKEYLOGFILE names; the library switches
// that off for every connection. libcurl reads the variable once, when it starts in a process, so
// the call runs in a new process: the varnok command. It does not trust the tests' authority, so
// the download fails after the handshake, which derives and would log the first secrets.
TEST(TlsKeyLogTest, NoSecretsGoWhereSslKeyLogFileSays) {
  test::clearProxyEnvironment();
  const HttpTestServer server(std::vector<HttpTestServer::Listener>{{HttpTestServer::Kind::Tls}});
  server.putBody("body", test::bytesOf(std::string_view("secret body")));
  test::ScratchDirectory scratch;
  const std::string keyLog = scratch / "keys.log";
  const test::ProcessResult result = test::runProcess(
      VARNOK_HOST_PATH,
      {"HttpDownload", "DownFile", "https://127.0.0.1:" + std::to_string(server.port()) + "/file/body",
       scratch / "out.txt"},
      "", {{"SSLKEYLOGFILE", keyLog}});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "False\n");
  ASSERT_EQ(server.requests().size(), 0u) << "the handshake was to fail";
  // libcurl opens the file when it starts; nothing may be written to it.
  const std::vector<std::uint8_t> written =
      std::filesystem::exists(keyLog) ? test::readBytes(keyLog) : std::vector<std::uint8_t>{};
  EXPECT_EQ(std::string(written.begin(), written.end()), "");
}

}  // namespace
}  // namespace varnok
