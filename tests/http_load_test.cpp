// The HTTP classes under load against a real server on 127.0.0.1: a body far larger than memory
// should ever hold, and many calls in a row. These run long, so their suite names end in "Load"
// (CTest label "long").
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/HttpDownload.h"
#include "encodings/UTF8.h"
#include "http/HttpRequest.h"
#include "platform/AutomationError.h"
#include "tests/HttpTestServer.h"
#include "tests/InternetTestHooks.h"
#include "tests/Sanitizers.h"
#include "tests/TestSupport.h"

namespace varnok {
namespace {

using test::HttpTestServer;

using test::kAddressSanitizer;

// A field of /proc/self/status in kilobytes ("VmRSS", "VmHWM").
long statusKilobytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Makes the peak resident size start again from the present size.
void resetPeakResidentSize() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The bytes the server's /generate answer holds from `offset` on.
std::vector<std::uint8_t> generatedBytes(std::uint64_t offset, std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>((offset + i) % 251);
  return bytes;
}

std::vector<std::uint8_t> fileBytesAt(const std::string& path, std::uint64_t offset,
                                      std::size_t count) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::vector<std::uint8_t> bytes(count);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

class HttpLoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<HttpTestServer>(
        std::vector<HttpTestServer::Listener>{{HttpTestServer::Kind::Plain}});
  }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override { test::clearProxyEnvironment(); }

  static std::string url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(server_->port()) + path;
  }

  static std::unique_ptr<HttpTestServer> server_;
};

std::unique_ptr<HttpTestServer> HttpLoad::server_;

// A body of 1 GiB goes to the file chunk by chunk: the peak resident size of the process grows
// by far less than the body (the sanitizer build keeps freed memory in quarantine for a while,
// hence its wider bound).
TEST_F(HttpLoad, OneGibibyteDownloadKeepsMemoryFlat) {
  constexpr std::uint64_t kSize = std::uint64_t{1} << 30;
  // The sanitizer's quarantine alone holds up to 256 MiB of freed memory (378 MiB of growth was
  // seen there); a body held whole would still add its full 1 GiB.
  const long allowedGrowthKilobytes = kAddressSanitizer ? 640 * 1024 : 32 * 1024;
  test::ScratchDirectory scratch;
  const std::string target = scratch / "big.bin";
  const long before = statusKilobytes("VmRSS");
  resetPeakResidentSize();
  ASSERT_TRUE(HttpDownload().DownFile(Text::fromUtf8(url("/generate?size=" + std::to_string(kSize))),
                                      Text::fromUtf8(target)));
  const long peak = statusKilobytes("VmHWM");
  ASSERT_GT(before, 0);
  EXPECT_LT(peak - before, allowedGrowthKilobytes) << "peak " << peak << " kB, before " << before;
  RecordProperty("peakGrowthKilobytes", static_cast<int>(peak - before));
  EXPECT_EQ(test::fs::file_size(target), kSize);
  for (const std::uint64_t offset : {std::uint64_t{0}, kSize / 2 + 12345, kSize - 4096}) {
    EXPECT_EQ(fileBytesAt(target, offset, 4096), generatedBytes(offset, 4096)) << offset;
  }
}

// The peak resident size that `work` adds to a child process of its own (where nothing else of
// the test runs), in kilobytes; -1 when the child failed.
long peakGrowthInAChild(const std::function<bool()>& work) {
  int channel[2];
  if (::pipe(channel) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    const long before = statusKilobytes("VmRSS");
    resetPeakResidentSize();
    const bool done = work();
    const long growth = done ? statusKilobytes("VmHWM") - before : -1;
    const bool written = ::write(channel[1], &growth, sizeof growth) == sizeof growth;
    ::_exit(written ? 0 : 1);
  }
  ::close(channel[1]);
  long growth = -1;
  if (child < 0 || ::read(channel[0], &growth, sizeof growth) != sizeof growth) growth = -1;
  ::close(channel[0]);
  int status = 0;
  if (child > 0) ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? growth : -1;
}

// The answer's text takes two bytes a character: a call that reads its spooled answer back and
// decodes it piece by piece peaks at about twice the answer, and never at three times.
TEST_F(HttpLoad, PostInfoOfALargeAnswerPeaksBelowThreeTimesItsSize) {
  if (kAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine, so the peak resident size "
                    "is not the call's own; the normal build runs this test";
  }
  constexpr long kSize = 150L * 1000 * 1000;  // not a power of two, as answers seldom are
  test::ScratchDirectory temporaryDirectory;
  ::setenv("TMPDIR", temporaryDirectory.path().c_str(), 1);
  auto post = [](long size) {
    Text srv(u"127.0.0.1");
    std::int32_t port = server_->port();
    Text script = Text::fromUtf8("/generate?text=1&size=" + std::to_string(size));
    return HttpRequest().PostInfo(srv, port, script, Text(u"a=1"));
  };
  post(1000);  // the client's one-time set-up, outside the measure
  const long growth = peakGrowthInAChild([&] {
    const Text answer = post(kSize);
    const std::u16string& units = answer.units();
    return units.size() == static_cast<std::size_t>(kSize) && units[0] == u'a' && units[kSize - 1] == u'a' + (kSize - 1) % 26;
  });
  ::unsetenv("TMPDIR");
  ASSERT_GE(growth, 0) << "the child's call failed or gave a wrong answer";
  RecordProperty("peakGrowthKilobytes", static_cast<int>(growth));
  EXPECT_LE(growth, 3 * (kSize >> 10)) << "peak growth " << growth << " kB for an answer of " << (kSize >> 10) << " kB";
}

// How a PostInfo call in a child process ended.
enum class ChildEnd { Returned = 10, Overflow, OtherError, Crashed };

// An answer without end stops being spooled once it has passed the longest answer a call can
// decode, and the call raises "Overflow" as for any answer that long. The call runs in a child
// whose files may grow only a mebibyte past that length: a spool that went on would fail there
// with a write error (and, without the limit, fill the disk).
TEST_F(HttpLoad, EndlessAnswerStopsSpoolingAndOverflows) {
  test::ScratchDirectory temporaryDirectory;
  ::setenv("TMPDIR", temporaryDirectory.path().c_str(), 1);
  const pid_t child = ::fork();
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of ending the child
    const rlimit limit{UTF8Pieces::kMostBytes + (1 << 20), UTF8Pieces::kMostBytes + (1 << 20)};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(static_cast<int>(ChildEnd::Crashed));
    ChildEnd end = ChildEnd::Returned;
    try {
      Text srv(u"127.0.0.1");
      std::int32_t port = server_->port();
      Text script(u"/generate?text=1&size=endless");
      HttpRequest().PostInfo(srv, port, script, Text(u"a=1"));
    } catch (const AutomationError& error) {
      end = error.number() == PlatformError::kOverflow ? ChildEnd::Overflow : ChildEnd::OtherError;
    }
    ::_exit(static_cast<int>(end));
  }
  int status = 0;
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::unsetenv("TMPDIR");
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(ChildEnd::Overflow))
      << "10: returned, 12: another error than Overflow";
  EXPECT_EQ(test::entriesOf(temporaryDirectory.path()), std::vector<std::string>{}) << "spool file left behind";
}

// Many form posts in a row leave no temporary file and no descriptor behind, and the process's
// resident size stays where the first thousand calls brought it.
TEST_F(HttpLoad, TenThousandPostsLeaveNothingBehind) {
  constexpr int kWarmUp = 1000;
  constexpr int kCalls = 10000;
  constexpr long kAllowedGrowthKilobytes = 4 * 1024;
  test::ScratchDirectory temporaryDirectory;
  ::setenv("TMPDIR", temporaryDirectory.path().c_str(), 1);
  server_->putBody("answer", test::bytesOf(std::string_view("k=v&answer=42")));
  const Text expected(u"k=v&answer=42");
  internet_test_hooks::closeIdleConnections();
  const std::size_t descriptors = test::openDescriptorCount();
  long afterWarmUp = 0;
  int wrong = 0;
  for (int i = 0; i < kCalls; ++i) {
    if (i == kWarmUp) afterWarmUp = statusKilobytes("VmRSS");
    Text srv(u"127.0.0.1");
    std::int32_t port = server_->port();
    Text script(u"/file/answer");
    Text postdat(u"n=" + Text::fromUtf8(std::to_string(i)).units());
    if (HttpRequest().PostInfo(srv, port, script, postdat) != expected) ++wrong;
  }
  const long atEnd = statusKilobytes("VmRSS");
  RecordProperty("growthKilobytes", static_cast<int>(atEnd - afterWarmUp));
  ::unsetenv("TMPDIR");
  server_->forgetRequests();
  EXPECT_EQ(wrong, 0);
  internet_test_hooks::closeIdleConnections();
  EXPECT_EQ(test::openDescriptorCount(), descriptors);
  EXPECT_EQ(test::entriesOf(temporaryDirectory.path()), std::vector<std::string>{});
  // Freed memory sits in the sanitizer's quarantine; there the leak checker stands in.
  if (!kAddressSanitizer) {
    EXPECT_LT(atEnd - afterWarmUp, kAllowedGrowthKilobytes)
        << "after warm-up " << afterWarmUp << " kB, at the end " << atEnd << " kB";
  }
}

}  // namespace
}  // namespace varnok
