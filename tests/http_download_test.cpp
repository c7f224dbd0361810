// HttpDownload.DownFile against real servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "http/HttpDownload.h"
#include "platform/Files.h"
#include "tests/HttpTestServer.h"
#include "tests/InternetTestHooks.h"

namespace varnok {
namespace {

using test::HttpTestServer;
using Kind = HttpTestServer::Kind;

// Bytes of every value, in an order that shows a shifted or repeated chunk.
std::vector<std::uint8_t> bodyOf(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t state = 12345;
  for (auto& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(state >> 16);
  }
  return bytes;
}

class DownFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new HttpTestServer(
        {{Kind::Plain}, {Kind::Tls}, {Kind::TlsOtherName}, {Kind::TlsSelfSigned}});
    internet_test_hooks::trustAuthorityFile(test::testCertificates().authority);
  }
  static void TearDownTestSuite() {
    internet_test_hooks::trustAuthorityFile("");
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      ::unsetenv(name);
    }
  }

  static std::string url(const std::string& path, Kind listener = Kind::Plain) {
    const bool tls = listener != Kind::Plain;
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" +
           std::to_string(server_->port(static_cast<std::size_t>(listener))) + path;
  }

  // DownFile, checking that the call left no descriptor open and no file but the target behind.
  bool download(const std::string& fromUrl, const std::string& toPath) {
    const auto before = test::openDescriptorCount();
    const auto directory = Files::parentDirectory(toPath);
    std::vector<std::string> entriesBefore;
    if (Files::isDirectory(directory)) entriesBefore = test::entriesOf(directory);
    const bool result = HttpDownload().DownFile(Text::fromUtf8(fromUrl), Text::fromUtf8(toPath));
    EXPECT_EQ(test::openDescriptorCount(), before) << "descriptor left open";
    if (Files::isDirectory(directory)) {
      auto entriesAfter = test::entriesOf(directory);
      const std::string name = toPath.substr(toPath.rfind('/') + 1);
      std::erase(entriesAfter, name);
      std::erase(entriesBefore, name);
      EXPECT_EQ(entriesAfter, entriesBefore) << "a file other than the target appeared or went";
    }
    return result;
  }

  static HttpTestServer* server_;
  test::ScratchDirectory scratch_;
};

HttpTestServer* DownFileTest::server_ = nullptr;

TEST_F(DownFileTest, SavesTheBody) {
  server_->putBody("b", bodyOf(2500));
  ASSERT_TRUE(download(url("/file/b?chunk=700"), scratch_ / "out.bin"));
  EXPECT_EQ(test::readBytes(scratch_ / "out.bin"), bodyOf(2500));
}

}  // namespace
}  // namespace varnok
