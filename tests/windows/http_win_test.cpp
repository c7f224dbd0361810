// HttpRequest.PostInfo and HttpDownload.DownFile over WinINet, against the tests' HTTP server on
// 127.0.0.1. scripts/test-windows starts the server before the program and names its port and
// its root directory in VARNOK_TEST_HTTP_PORT and VARNOK_TEST_HTTP_ROOT.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "http/HttpDownload.h"
#include "http/HttpRequest.h"
#include "platform/AutomationError.h"
#include "platform/CodePage.h"
#include "tests/CaseName.h"
#include "tests/HttpBodies.h"
#include "tests/ScratchDirectory.h"

namespace varnok {
namespace {

namespace fs = std::filesystem;
using test::caseName;
using test::utf8Text;
using test::readFileBytes;
using test::ScratchDirectory;
using test::writeFileBytes;

// The server the test run started: bodies to serve go to ROOT\bodies, and every request it
// received is saved in ROOT\requests.
class RunningServer {
 public:
  // The port stays 0 unless both variables are set, and atoi also gives 0 for a value that does
  // not start with a number; available() then says no and the fixture's SetUp fails the test.
  RunningServer() {
    const char* port = std::getenv("VARNOK_TEST_HTTP_PORT");
    const char* root = std::getenv("VARNOK_TEST_HTTP_ROOT");
    if (port != nullptr && root != nullptr) {
      port_ = std::atoi(port);
      root_ = root;
    }
  }
  bool available() const { return port_ > 0; }
  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // The name is what a test then asks for after "/file/": putBody("ok", ...) is fetched as
  // /file/ok.
  void putBody(const std::string& name, const std::string& bytes) const {
    writeFileBytes((root_ / "bodies" / name).string(), bytes);
  }
  // Runs from SetUp, so a test that finds requests() empty knows that none arrived since it began.
  // ROOT\requests must exist: directory_iterator throws otherwise.
  void forgetRequests() const {
    for (const auto& entry : fs::directory_iterator(root_ / "requests")) fs::remove(entry.path());
  }
  // Every request received since forgetRequests, head and body, oldest first.
  std::vector<std::string> requests() const {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(root_ / "requests")) {
      if (entry.path().extension() == ".req") names.push_back(entry.path());
    }
    // directory_iterator promises no order, so the age order rests on the server giving its .req
    // files names that sort as they were received.
    std::sort(names.begin(), names.end());
    std::vector<std::string> all;
    for (const fs::path& name : names) all.push_back(readFileBytes(name.string()));
    return all;
  }

 private:
  int port_ = 0;
  fs::path root_;
};

// Made at the first call and shared by the tests, so the environment is read once, while a test
// runs and not during static initialization.
const RunningServer& server() {
  static const RunningServer running;
  return running;
}

// The pattern bytes as a string, as the server's files and the downloaded files are read.
std::string patternBytes(std::size_t size) {
  // The qualifier is needed: inside this function the bare name means the function itself.
  const std::vector<std::uint8_t> bytes = test::patternBytes(size);
  return {bytes.begin(), bytes.end()};
}

// A port on 127.0.0.1 where nothing listens: bound once and closed again.
std::int32_t closedPort() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  const SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // The port stays 0, which asks bind for any free port; getsockname then tells which one was
  // given. With no listen() on it, a later connection there is refused.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  closesocket(probe);
  WSACleanup();
  // ntohs yields an unsigned 16-bit value, so a high port such as 50000 stays positive when
  // widened to int32_t.
  return ntohs(address.sin_port);
}

// Names without their directory, sorted, so that two listings can be compared directly.
// Subdirectories are listed too, but not what they hold.
std::vector<std::string> entriesOf(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class WindowsHttpTest : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test goes on
    // without a server.
    ASSERT_TRUE(server().available())
        << "VARNOK_TEST_HTTP_PORT and VARNOK_TEST_HTTP_ROOT must name the running test server";
    server().forgetRequests();
  }
  ScratchDirectory scratch;
};

// PostInfo with its temporary files in a directory of the test's own, which must be empty again
// after every call.
class PostInfoWinTest : public WindowsHttpTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base SetUp only returns to here: the lines below still run, and so
    // does TearDown, which therefore finds previousTmp_ filled in.
    WindowsHttpTest::SetUp();
    char previous[MAX_PATH + 1] = {};
    const DWORD length = GetEnvironmentVariableA("TMP", previous, sizeof previous);
    previousTmp_ = length > 0 && length < sizeof previous ? std::string(previous, length) : "";
    // Changes the variable for the whole process, hence the restoring in TearDown. GetTempPath
    // looks at TMP before the other variables.
    SetEnvironmentVariableA("TMP", temporary.path().c_str());
  }
  void TearDown() override {
    // An empty previousTmp_ stands for "was not set"; a null value removes the variable again
    // instead of setting it to nothing.
    SetEnvironmentVariableA("TMP", previousTmp_.empty() ? nullptr : previousTmp_.c_str());
  }

  // The first three arguments are the caller's own variables because PostInfo takes them by
  // reference and may write to them, as it does with a zero port. An exception from PostInfo
  // passes through to the test, which the tests of refused arguments rely on.
  Text post(Text& srv, std::int32_t& port, Text& script, const Text& body) {
    Text result = HttpRequest().PostInfo(srv, port, script, body);
    EXPECT_EQ(entriesOf(temporary.path()), std::vector<std::string>{})
        << "temporary file left behind";
    return result;
  }
  Text post(const std::string& script, const std::string& body = "a=1") {
    Text srv(u"127.0.0.1");
    std::int32_t port = server().port();
    Text scriptText = Text::fromUtf8(script);
    return post(srv, port, scriptText, Text::fromUtf8(body));
  }

  ScratchDirectory temporary;
  std::string previousTmp_;
};

TEST_F(PostInfoWinTest, GoesOutAsAnHttp10FormPost) {
  server().putBody("ok", "ok");
  EXPECT_EQ(post("/file/ok?x=1", "name=value&b=%20"), Text(u"ok"));
  const std::vector<std::string> requests = server().requests();
  // Must be fatal: requests[0] below does not exist when nothing arrived.
  ASSERT_EQ(requests.size(), 1u);
  const std::string& request = requests[0];
  EXPECT_TRUE(request.starts_with("POST /file/ok?x=1 HTTP/1.0\r\n")) << request;
  EXPECT_NE(request.find("\r\nUser-Agent: http generic\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("\r\nContent-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n"),
            std::string::npos)
      << request;
  // Counts the body as given: "name=value" is 10 bytes, "&" 1 and "b=%20" 5. The %20 is neither
  // decoded nor encoded a second time.
  EXPECT_NE(request.find("\r\nContent-Length: 16\r\n"), std::string::npos) << request;
  EXPECT_TRUE(request.ends_with("\r\n\r\nname=value&b=%20")) << request;
}

TEST_F(PostInfoWinTest, SendsEveryAnsiByteOfTheBody) {
  server().putBody("ok", "ok");
  const Text body(u"v=caf\u00e9");  // six characters, six bytes in code page 1252
  Text srv(u"127.0.0.1");
  std::int32_t port = server().port();
  Text script(u"/file/ok");
  post(srv, port, script, body);
  // Computed with the system's own ANSI code page, so the test does not depend on 1252. There the
  // last letter is one byte, while UTF-8 would need two and the ending would differ.
  const std::vector<std::uint8_t> expected = CodePage::toAnsiBytes(body);
  const std::vector<std::string> requests = server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].ends_with("\r\n\r\n" + std::string(expected.begin(), expected.end())));
}

// A body of `size` bytes served with `query` added to its address (chunk sizes, status, no length).
struct ServedBody {
  const char* name;
  std::size_t size;
  // Appended to the address as it stands, so it brings its own "?"; an empty one adds nothing.
  const char* query;
};

class PostInfoAnswerWinTest : public PostInfoWinTest,
                              public testing::WithParamInterface<ServedBody> {};

TEST_P(PostInfoAnswerWinTest, IsDecodedWhateverTheChunks) {
  const std::string text = utf8Text(GetParam().size);
  server().putBody("answer", text);
  // The expected text is decoded from the whole body at once, so a character divided between two
  // chunks must come out as if it had never been split.
  EXPECT_EQ(post(std::string("/file/answer") + GetParam().query), Text::fromUtf8(text));
}

// 5000 bytes in chunks of 700 make seven full ones and a last one of 100; 2049 gives two and a
// rest of 902. A status of 500 does not matter to PostInfo: the page's text is still the result.
INSTANTIATE_TEST_SUITE_P(Bodies, PostInfoAnswerWinTest,
                         testing::Values(ServedBody{"Whole", 5000, ""},
                                         ServedBody{"Chunks700", 5000, "?chunk=700"},
                                         ServedBody{"Chunks2049", 5000, "?chunk=2049"},
                                         ServedBody{"WithoutLength", 5000, "?nolength=1&chunk=999"},
                                         ServedBody{"ServerErrorPage", 300, "?status=500"},
                                         ServedBody{"Empty", 0, ""}),
                         caseName<ServedBody>);

TEST_F(PostInfoWinTest, NotFoundPageComesBackAsText) {
  // The text is the server's own page for an unknown address, so the two must be changed together.
  EXPECT_EQ(post("/nothing/here"), Text(u"<html><body>not found</body></html>"));
}

TEST_F(PostInfoWinTest, RefusedConnectionGivesTheEmptyTextWithoutError) {
  Text srv(u"127.0.0.1");
  std::int32_t port = closedPort();
  Text script(u"/file/ok");
  EXPECT_EQ(post(srv, port, script, Text(u"a=1")), Text());
}

TEST_F(PostInfoWinTest, PortZeroStandsForEighty) {
  Text srv(u"127.0.0.1");
  std::int32_t port = 0;
  Text script(u"/file/ok");
  // The answer is not looked at, since it depends on what listens on port 80 of the machine. What
  // counts is that PostInfo writes the port it used back into the caller's variable.
  post(srv, port, script, Text());
  EXPECT_EQ(port, 80);
}

TEST_F(PostInfoWinTest, PortOutsideSixteenBitsOverflowsBeforeAnyConnection) {
  // 65536 is one above the largest unsigned 16-bit value and -32769 one below the smallest signed
  // one.
  for (const std::int32_t port : {65536, -32769, 100000}) {
    Text srv(u"127.0.0.1");
    std::int32_t value = port;
    Text script(u"/file/ok");
    try {
      post(srv, value, script, Text());
      ADD_FAILURE() << port << " did not raise";
    } catch (const AutomationError& error) {
      EXPECT_EQ(error.number(), PlatformError::kOverflow) << port;
    }
  }
  EXPECT_TRUE(server().requests().empty());
}

// A NUL would cut the server's name or the target to another one: refused before any connection.
TEST_F(PostInfoWinTest, NulInServerOrScriptIsRefused) {
  // Built by count, because a literal u"\0" would be read as an empty string and add nothing.
  const std::u16string nul(1, u'\0');
  const std::pair<Text, Text> refused[] = {
      {Text(u"127.0.0.1" + nul + u".example"), Text(u"/file/ok")},
      {Text(u"127.0.0.1"), Text(u"/file/payload" + nul + u"/../ok")},
  };
  // Copies, not references: the array is const and post needs variables that PostInfo can write
  // to.
  for (auto [srv, script] : refused) {
    std::int32_t port = server().port();
    try {
      post(srv, port, script, Text(u"a=1"));
      ADD_FAILURE() << "a NUL was taken";
    } catch (const AutomationError& error) {
      EXPECT_EQ(error.number(), PlatformError::kInvalidProcedureCall);
    }
  }
  EXPECT_TRUE(server().requests().empty());
}

class DownFileWinTest : public WindowsHttpTest {
 protected:
  // Runs before the base class destroys scratch. Windows does not delete a file marked read-only,
  // as the ReadOnlyTarget case leaves its target.
  ~DownFileWinTest() override {
    for (const auto& entry : fs::directory_iterator(scratch.path())) {
      SetFileAttributesA(entry.path().string().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
  }

  // DownFile, checking that nothing but the target appeared in or left its directory.
  bool download(const std::string& url, const std::string& toPath) {
    const std::vector<std::string> before = entriesOf(scratch.path());
    const bool result = HttpDownload().DownFile(Text::fromUtf8(url), Text::fromUtf8(toPath));
    std::vector<std::string> after = entriesOf(scratch.path());
    std::vector<std::string> expected = before;
    const std::string name = fs::path(toPath).filename().string();
    std::erase(after, name);
    std::erase(expected, name);
    EXPECT_EQ(after, expected) << "a file other than the target appeared or went";
    return result;
  }

  // May use scratch here because the base class's members are built first.
  std::string target = scratch / "out.bin";
};

class DownFileSavesWinTest : public DownFileWinTest,
                             public testing::WithParamInterface<ServedBody> {};

TEST_P(DownFileSavesWinTest, ExactlyTheBodyWhateverTheChunks) {
  server().putBody("body", patternBytes(GetParam().size));
  // Longer than the bodies of all cases but Large: if only the start were overwritten, a body of
  // 2500 bytes would leave 6500 old ones behind it.
  writeFileBytes(target, patternBytes(9000));  // a longer old file is replaced whole
  ASSERT_TRUE(download(server().url(std::string("/file/body") + GetParam().query), target));
  EXPECT_EQ(readFileBytes(target), patternBytes(GetParam().size));
}

// A 404 answer counts as a success whose page is saved, and an empty body must give true and a
// file of no bytes.
INSTANTIATE_TEST_SUITE_P(Bodies, DownFileSavesWinTest,
                         testing::Values(ServedBody{"Chunks1000", 2500, "?chunk=1000"},
                                         ServedBody{"Chunks700", 2500, "?chunk=700"},
                                         ServedBody{"SmallChunks", 2500, "?chunk=97"},
                                         ServedBody{"ExactlyOneRead", 1000, ""},
                                         ServedBody{"Empty", 0, ""},
                                         ServedBody{"Large", 300000, ""},
                                         ServedBody{"NotFoundPage", 2500, "?status=404"},
                                         ServedBody{"WithoutLength", 3000, "?nolength=1&chunk=1100"}),
                         caseName<ServedBody>);

struct Refusal {
  const char* name;
  // A function, not a string, so that the port is looked up when the test runs and not while the
  // cases are being registered.
  std::string (*url)();
  bool readOnlyTarget;
};

class DownFileRefusesWinTest : public DownFileWinTest,
                               public testing::WithParamInterface<Refusal> {};

TEST_P(DownFileRefusesWinTest, AnswersFalseAndKeepsTheOldFile) {
  server().putBody("body", patternBytes(2500));
  writeFileBytes(target, "old");
  // Here the server would deliver the body, so the refusal has to come from the target.
  if (GetParam().readOnlyTarget) SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(download(GetParam().url(), target));
  // Also holds when the transfer had already begun, as in DroppedConnection: a target emptied or
  // partly written before the failure would show here.
  EXPECT_EQ(readFileBytes(target), "old");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownFileRefusesWinTest,
    testing::Values(
        Refusal{"RefusedConnection",
                [] { return "http://127.0.0.1:" + std::to_string(closedPort()) + "/file/body"; },
                false},
        Refusal{"UnknownScheme", [] { return std::string("gopher://127.0.0.1/x"); }, false},
        Refusal{"MalformedUrl", [] { return std::string("not a url"); }, false},
        Refusal{"ReadOnlyTarget", [] { return server().url("/file/body"); }, true},
        Refusal{"DroppedConnection", [] { return server().url("/file/body?drop=1200"); },
                false}),
    caseName<Refusal>);

// A NUL would cut the URL or the target to another one: false before any connection, and no
// file under either name.
TEST_F(DownFileWinTest, NulInTheUrlOrTheTargetGivesFalse) {
  server().putBody("payload", "x");
  const std::u16string nul(1, u'\0');
  // Cut at the NUL, this URL would name the payload that is really being served, and the download
  // would succeed.
  EXPECT_FALSE(HttpDownload().DownFile(
      Text(Text::fromUtf8(server().url("/file/payload")).units() + nul + u"/../safe.txt"),
      Text::fromUtf8(target)));
  EXPECT_FALSE(HttpDownload().DownFile(Text::fromUtf8(server().url("/file/payload")),
                                       Text(Text::fromUtf8(target).units() + nul + u".upload")));
  EXPECT_TRUE(server().requests().empty());
  // No old file was written in this test, so the directory has to be empty: neither the cut name
  // out.bin nor a longer one may exist.
  EXPECT_EQ(entriesOf(scratch.path()), std::vector<std::string>{});
}

TEST_F(DownFileWinTest, MissingDirectoryGivesFalse) {
  server().putBody("body", "x");
  // The helper leaves out only the name out.bin, so a newly made "absent" directory would fail its
  // check too.
  EXPECT_FALSE(download(server().url("/file/body"), scratch / "absent\\out.bin"));
  EXPECT_FALSE(fs::exists(scratch / "absent"));
}

}  // namespace
}  // namespace varnok
