// The platform's internet client, used directly, against a real server on 127.0.0.1: what the
// classes rely on beyond what their own tests show.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/InternetClient.h"
#include "tests/HttpTestServer.h"

namespace varnok {
namespace {

using namespace InternetClient;
using test::HttpTestServer;

// Drives the internet client's session, connection, request and response handles against one plain
// HTTP server shared by the suite. The server starts before the first test and is destroyed after
// the last, while SetUp clears the proxy environment and the record of requests, so a test can
// count exactly what it sent. Tests open their handles from the session inward, then compare the
// bytes read or the raw request text the server recorded.
class InternetClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<HttpTestServer>(
        std::vector<HttpTestServer::Listener>{{HttpTestServer::Kind::Plain}});
  }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override {
    test::clearProxyEnvironment();
    server_->forgetRequests();
  }

  static std::string url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(server_->port()) + path;
  }
  static std::uint16_t port() { return static_cast<std::uint16_t>(server_->port()); }

  static std::unique_ptr<HttpTestServer> server_;
};

std::unique_ptr<HttpTestServer> InternetClientTest::server_;

TEST_F(InternetClientTest, ReadsNeverHandOverMoreThanAsked) {
  const auto body = test::patternBytes(50000);
  server_->putBody("big", body);
  ScopedHandle session(openSession("t", AccessType::Direct));
  ScopedHandle response(openUrl(session.get(), url("/file/big"), kFlagReload));
  ASSERT_TRUE(response);
  std::vector<std::uint8_t> received;
  std::array<std::uint8_t, 4096> buffer{};
  // Five reads at each size take at most 5 * (1 + 7 + 100 + 4096) = 21020 bytes, so the 50000-byte
  // body can't run out here and each read must give at least one byte.
  for (const std::size_t asked : {1u, 7u, 100u, 4096u}) {
    std::size_t count = 0;
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(readFile(response.get(), std::span(buffer).first(asked), count));
      ASSERT_GE(count, 1u);
      ASSERT_LE(count, asked);
      received.insert(received.end(), buffer.begin(), buffer.begin() + static_cast<long>(count));
    }
  }
  std::size_t count = 0;
  // Success with a count of 0 marks the end of the body, so this drains whatever the sized reads
  // left.
  do {
    ASSERT_TRUE(readFile(response.get(), buffer, count));
    received.insert(received.end(), buffer.begin(), buffer.begin() + static_cast<long>(count));
  } while (count != 0);
  EXPECT_EQ(received, body);
  // Reading again past the end still succeeds with 0 bytes.
  EXPECT_TRUE(readFile(response.get(), buffer, count));
  EXPECT_EQ(count, 0u);
}

TEST_F(InternetClientTest, LaterHeaderLineReplacesOneOfTheSameName) {
  server_->putBody("ok", {'o', 'k'});
  ScopedHandle session(openSession("t", AccessType::Direct));
  ScopedHandle connection(connect(session.get(), "127.0.0.1", port()));
  ScopedHandle request(openRequest(connection.get(), "POST", "/file/ok", "HTTP/1.1", kFlagReload));
  ASSERT_TRUE(request);
  EXPECT_TRUE(addRequestHeaders(request.get(), "X-Form: one\r\nX-Other: kept\r\n"));
  // Names match without regard to case, the new line's spelling wins, and the closing line break
  // may be left out.
  EXPECT_TRUE(addRequestHeaders(request.get(), "x-form: two"));
  // A line without a colon or with a space in its name is refused, yet the request stays usable
  // for the send below.
  EXPECT_FALSE(addRequestHeaders(request.get(), "no colon here\r\n"));
  EXPECT_FALSE(addRequestHeaders(request.get(), "Bad Name: x\r\n"));
  ASSERT_TRUE(sendRequest(request.get(), std::vector<std::uint8_t>{'b'}));
  // A request goes out once: a second send and later headers fail, and the server must still have
  // recorded a single request.
  EXPECT_FALSE(sendRequest(request.get(), {}));
  EXPECT_FALSE(addRequestHeaders(request.get(), "X-Late: 1\r\n"));
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].starts_with("POST /file/ok HTTP/1.1\r\n")) << requests[0];
  EXPECT_NE(requests[0].find("\r\nx-form: two\r\n"), std::string::npos) << requests[0];
  EXPECT_EQ(requests[0].find("X-Form: one"), std::string::npos) << requests[0];
  EXPECT_NE(requests[0].find("\r\nX-Other: kept\r\n"), std::string::npos) << requests[0];
  EXPECT_EQ(requests[0].find("\r\nAccept:"), std::string::npos) << requests[0];
}

TEST_F(InternetClientTest, HandlesOnlyWorkWhereTheyBelong) {
  ScopedHandle session(openSession("t", AccessType::Preconfig));
  ASSERT_TRUE(session);
  std::array<std::uint8_t, 16> buffer{};
  // Starts at 99 so that the 0 below proves the failed read wrote the count.
  std::size_t count = 99;
  EXPECT_FALSE(readFile(session.get(), buffer, count));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(connect(nullptr, "127.0.0.1", port()), nullptr);
  EXPECT_EQ(openUrl(nullptr, url("/"), 0), nullptr);
  ScopedHandle connection(connect(session.get(), "127.0.0.1", port()));
  EXPECT_EQ(openRequest(session.get(), "GET", "/", "", 0), nullptr);
  EXPECT_EQ(openRequest(connection.get(), "PUT", "/", "", 0), nullptr);
  EXPECT_EQ(openRequest(connection.get(), "GET", "/", "HTTP/2", 0), nullptr);
  // An empty version is accepted, but a request that was not sent has no response to read.
  ScopedHandle unsent(openRequest(connection.get(), "GET", "/", "", 0));
  ASSERT_TRUE(unsent);
  EXPECT_FALSE(readFile(unsent.get(), buffer, count));
  closeHandle(nullptr);
}

TEST_F(InternetClientTest, ObjectWithoutSlashOrWithSpacesStillMakesARequest) {
  server_->putBody("a b", {'s'});
  ScopedHandle session(openSession("t", AccessType::Direct));
  ScopedHandle connection(connect(session.get(), "127.0.0.1", port()));
  // The missing slash is added, the space becomes %20 and the empty version goes out as HTTP/1.1.
  ScopedHandle request(openRequest(connection.get(), "GET", "file/a b", "", 0));
  ASSERT_TRUE(request);
  ASSERT_TRUE(sendRequest(request.get(), {}));
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].starts_with("GET /file/a%20b HTTP/1.1\r\n")) << requests[0];
}

}  // namespace
}  // namespace varnok
