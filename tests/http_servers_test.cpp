// HttpRequest.PostInfo and HttpDownload.DownFile against TLS servers other than the tests' own:
// one that answers the protocol offer of a handshake its own way, and Debian's nginx and Apache.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "http/HttpDownload.h"
#include "http/HttpRequest.h"
#include "tests/HttpTestServer.h"
#include "tests/InternetTestHooks.h"
#include "tests/WebServers.h"

namespace varnok {
namespace {

using test::HttpTestServer;
using Kind = HttpTestServer::Kind;
using Program = test::SystemWebServer::Program;

// Every suite here listens on the fixed ports 80 and 443 and trusts the tests' authority.
class FixedPortsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    lock_ = std::make_unique<test::FixedPortLock>();
    internet_test_hooks::trustAuthorityFile(test::testCertificates().authority);
  }
  static void TearDownTestSuite() {
    internet_test_hooks::trustAuthorityFile("");
    lock_.reset();
  }
  void SetUp() override {
    test::clearProxyEnvironment();
    internet_test_hooks::closeIdleConnections();
  }

  static Text postTo443(const Text& body) {
    Text server = u"127.0.0.1";
    std::int32_t port = 443;
    Text script = u"/file/ok";
    return HttpRequest().PostInfo(server, port, script, body);
  }

  // The downloaded bytes, or "(failed)".
  std::string download(const std::string& url) {
    const std::string path = scratch_ / "downloaded";
    if (!HttpDownload().DownFile(Text::fromUtf8(url), Text::fromUtf8(path))) return "(failed)";
    const auto bytes = test::readBytes(path);
    return {bytes.begin(), bytes.end()};
  }

  test::ScratchDirectory scratch_;

 private:
  static std::unique_ptr<test::FixedPortLock> lock_;
};

std::unique_ptr<test::FixedPortLock> FixedPortsTest::lock_;

// A server that picks "http/1.1" whatever the client offers: PostInfo's HTTP/1.0 request offers
// nothing, so the handshake holds; DownFile's HTTP/1.1 request offers what the server picks.
TEST_F(FixedPortsTest, ServerThatPicksHttp11WhateverIsOfferedAnswersBothMembers) {
  test::FixedAlpnTlsServer server(443, "answered");
  EXPECT_EQ(postTo443(u"a=1"), Text(u"answered"));
  EXPECT_EQ(download("https://127.0.0.1/file/ok"), "answered");
  EXPECT_EQ(server.offers(), (std::vector<std::string>{"none", "http/1.1"}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].starts_with("POST /file/ok HTTP/1.0\r\n")) << requests[0];
  EXPECT_TRUE(requests[0].ends_with("\r\n\r\na=1")) << requests[0];
  EXPECT_TRUE(requests[1].starts_with("GET /file/ok HTTP/1.1\r\n")) << requests[1];
}

// The server of the TLS 1.0 case among PostInfo's insecure servers speaks TLS 1.0 to a client
// that allows it, so PostInfo's refusal there is its own.
TEST(TlsVersion10Server, SpeaksTls10ToAClientThatAllowsIt) {
  HttpTestServer server({{Kind::TlsVersion10}});
  EXPECT_TRUE(test::speaksTls10(server.port()));
}

// The trust store is the system's bundle file alone: the variables and the hashed folder that
// other programs read do not make the tests' authority trusted.
TEST_F(FixedPortsTest, TrustComesFromTheSystemBundleAlone) {
  internet_test_hooks::trustAuthorityFile("");
  const std::string authority = test::testCertificates().authority;
  test::run("cp " + authority + " " + (scratch_ / "authority.pem") + " && openssl rehash " +
            scratch_.path() + " >/dev/null 2>&1");
  ::setenv("SSL_CERT_FILE", authority.c_str(), 1);
  ::setenv("SSL_CERT_DIR", scratch_.path().c_str(), 1);
  HttpTestServer server({{Kind::Tls, 443}});
  server.putBody("ok", {'o', 'k'});
  const Text posted = postTo443(u"a=1");
  const std::string downloaded = download("https://127.0.0.1/file/ok");
  ::unsetenv("SSL_CERT_FILE");
  ::unsetenv("SSL_CERT_DIR");
  internet_test_hooks::trustAuthorityFile(authority);
  EXPECT_EQ(posted, Text());
  EXPECT_EQ(downloaded, "(failed)");
  EXPECT_TRUE(server.requests().empty());
  // The same calls with the authority in the client's store reach the server.
  EXPECT_EQ(postTo443(u"a=1"), Text(u"ok"));
}

// Both members, plain and over TLS, through Debian's nginx and Apache in front of the tests'
// server, which sees what arrived.
struct Exchange {
  const char* name;
  bool post;  // PostInfo, else DownFile
  bool tls;
};

class SystemServerTest : public FixedPortsTest,
                         public ::testing::WithParamInterface<std::tuple<Program, Exchange>> {};

TEST_P(SystemServerTest, CarriesTheExchange) {
  const auto& [program, exchange] = GetParam();
  HttpTestServer backend({{Kind::Plain}});
  backend.putBody("ok", {'a', 'n', 's', 'w', 'e', 'r', 'e', 'd'});
  test::SystemWebServer server(program, backend.port());
  if (exchange.post) {
    Text host = u"127.0.0.1";
    std::int32_t port = exchange.tls ? 443 : 80;
    Text script = u"/file/ok";
    EXPECT_EQ(HttpRequest().PostInfo(host, port, script, u"name=value"), Text(u"answered"));
  } else {
    EXPECT_EQ(download(std::string(exchange.tls ? "https" : "http") + "://127.0.0.1/file/ok"),
              "answered");
  }
  const auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].starts_with(exchange.post ? "POST /file/ok " : "GET /file/ok "))
      << requests[0];
  if (exchange.post) {
    EXPECT_TRUE(requests[0].ends_with("\r\n\r\nname=value")) << requests[0];
  }
}

std::string systemServerCaseName(
    const ::testing::TestParamInfo<std::tuple<Program, Exchange>>& test) {
  const Program program = std::get<0>(test.param);
  return std::string(program == Program::Nginx ? "Nginx" : "Apache") + std::get<1>(test.param).name;
}

INSTANTIATE_TEST_SUITE_P(
    Servers, SystemServerTest,
    ::testing::Combine(::testing::Values(Program::Nginx, Program::Apache),
                       ::testing::Values(Exchange{"PostInfoPlain", true, false},
                                         Exchange{"PostInfoTls", true, true},
                                         Exchange{"DownFilePlain", false, false},
                                         Exchange{"DownFileTls", false, true})),
    systemServerCaseName);

}  // namespace
}  // namespace varnok
