// A process that forks while other threads write INI files: the child inherits the descriptors
// those writers held, locks included, and must neither wait on them nor make the parent wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "settings/INIUtil.h"
#include "tests/ForkChildren.h"
#include "tests/IniTestFiles.h"
#include "tests/Sanitizers.h"
#include "tests/ScratchDirectory.h"

namespace varnok {
namespace {

using test::iniFor;
using test::keyName;

// Threads keep writing one file, and the main thread forks children meanwhile; each child writes
// the same file once and reads its value back. A child that kept a writer's locked descriptor
// would wait on that lock, which no thread of its own will ever let go.
TEST(IniForkTest, ChildWritesTheFileOtherThreadsWereWriting) {
  if (test::kAddressSanitizer) {
    GTEST_SKIP() << test::kForkWhileAllocatingUnderAddressSanitizer;
  }
  constexpr int kWriters = 4;
  constexpr int kChildren = 20;
  test::ScratchDirectory directory;
  const std::string file = directory / "shared.ini";
  std::atomic<bool> stop{false};
  std::atomic<int> parentWrites{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int n = 0; !stop; ++n) {
        iniFor(file).SetIniS(u"Parent", keyName(w, n % 50), u"parent value");
        ++parentWrites;
      }
    });
  }
  while (parentWrites < kWriters) std::this_thread::yield();
  const test::ForkOutcome outcome = test::forkChildren(
      kChildren,
      [&] {
        const Text key = keyName(100, static_cast<int>(::getpid()));
        INIUtil ini = iniFor(file);
        ini.SetIniS(u"Child", key, u"child value");
        return ini.GetIniS(u"Child", key, u"missing") == Text(u"child value") ? 0 : 1;
      },
      std::chrono::milliseconds(20), std::chrono::seconds(30));
  stop = true;
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(outcome.succeeded, kChildren)
      << outcome.failed << " failed (their write was lost), " << outcome.hung << " hung";
  EXPECT_GT(parentWrites, kWriters);
}

}  // namespace
}  // namespace varnok
