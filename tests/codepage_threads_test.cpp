// The process-wide code page and its tables under threads and fork: a conversion uses one whole
// code page, old or new, while another thread changes it, and a child forked while other threads
// convert can convert at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "ForkChildren.h"
#include "Sanitizers.h"
#include "TestSupport.h"
#include "platform/AnsiCharacters.h"
#include "platform/CodePage.h"

namespace varnok {
namespace {

using test::ScopedCodePage;

// A text, its bytes and byte lengths whose forms differ in every part between 1252 and 936, so
// that a conversion that mixed the two pages would match neither.
struct TwoPages {
  std::u16string text;
  std::vector<std::uint8_t> in1252, in936;
  std::vector<std::uint8_t> ansi;  // to decode
  std::u16string from1252, from936;
  std::vector<std::uint8_t> cutLead;  // ends in a lead byte of 936
  std::size_t whole1252, whole936;
};

TwoPages twoPages(int repeats) {
  TwoPages p;
  for (int i = 0; i < repeats; ++i) {
    p.text += u"\u00E9\u4F60";
    p.in1252.insert(p.in1252.end(), {0xE9, '?'});
    p.in936.insert(p.in936.end(), {0xA8, 0xA6, 0xC4, 0xE3});
    p.ansi.insert(p.ansi.end(), {0xC4, 0xE3});
    p.from1252 += u"\u00C4\u00E3";
    p.from936 += u"\u4F60";
    p.cutLead.push_back('A');
  }
  p.cutLead.push_back(0xC4);
  p.whole1252 = p.cutLead.size();
  p.whole936 = p.cutLead.size() - 1;
  return p;
}

// One round of conversions through the active code page; false when a result matches neither
// whole page.
bool convertsThroughOnePage(const TwoPages& p) {
  const std::vector<std::uint8_t> bytes = CodePage::toAnsiBytes(Text(p.text));
  if (bytes != p.in1252 && bytes != p.in936) return false;
  const std::u16string units = CodePage::fromAnsiBytes(p.ansi).units();
  if (units != p.from1252 && units != p.from936) return false;
  const std::size_t whole = AnsiCharacters::wholeCharactersLength(p.cutLead);
  return whole == p.whole1252 || whole == p.whole936;
}

// Threads that convert through the active code page while one more thread switches it between
// 1252 and 936, until destroyed.
class ConvertingThreads {
 public:
  explicit ConvertingThreads(int converters) : pages_(twoPages(8)) {
    for (int i = 0; i < converters; ++i) {
      threads_.emplace_back([this] {
        while (!stop_.load()) {
          if (!convertsThroughOnePage(pages_)) mixed_.fetch_add(1);
          rounds_.fetch_add(1);
        }
      });
    }
    threads_.emplace_back([this] {
      for (std::uint32_t n = 0; !stop_.load(); ++n) CodePage::setActive(n % 2 ? 936 : 1252);
    });
  }
  ~ConvertingThreads() { stopAndJoin(); }
  ConvertingThreads(const ConvertingThreads&) = delete;
  ConvertingThreads& operator=(const ConvertingThreads&) = delete;

  void stopAndJoin() {
    stop_.store(true);
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }
  long mixed() const { return mixed_.load(); }
  long rounds() const { return rounds_.load(); }

 private:
  TwoPages pages_;
  std::atomic<bool> stop_{false};
  std::atomic<long> mixed_{0}, rounds_{0};
  std::vector<std::thread> threads_;
};

TEST(CodePageThreads, EachConversionUsesOneWholeCodePageWhileAnotherThreadSwitchesIt) {
  ScopedCodePage restore(1252);
  ConvertingThreads threads(3);
  while (threads.rounds() < 3000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  threads.stopAndJoin();
  EXPECT_EQ(threads.mixed(), 0) << "of " << threads.rounds() << " rounds";
}

// What a child checks: the conversions of both pages give their results in the child at once.
int convertInChild() {
  const TwoPages p = twoPages(3);
  int failures = 0;
  for (const std::uint32_t page : {1252u, 936u, 1251u}) {
    if (!CodePage::setActive(page)) ++failures;
    if (page == 1251) {
      failures += CodePage::toAnsiBytes(Text(u"\u0416")) != std::vector<std::uint8_t>{0xC6};
      continue;
    }
    const bool is936 = page == 936;
    failures += CodePage::toAnsiBytes(Text(p.text)) != (is936 ? p.in936 : p.in1252);
    failures += CodePage::fromAnsiBytes(p.ansi).units() != (is936 ? p.from936 : p.from1252);
    failures += AnsiCharacters::wholeCharactersLength(p.cutLead) != (is936 ? p.whole936 : p.whole1252);
  }
  return failures == 0 ? 0 : 1;
}

TEST(CodePageFork, ChildrenForkedWhileThreadsConvertConvertAtOnce) {
  if (test::kAddressSanitizer) GTEST_SKIP() << test::kForkWhileAllocatingUnderAddressSanitizer;
  ScopedCodePage restore(1252);
  ConvertingThreads threads(2);
  constexpr int kChildren = 60;
  const test::ForkOutcome outcome = test::forkChildren(
      kChildren, convertInChild, std::chrono::milliseconds(3), std::chrono::seconds(10));
  threads.stopAndJoin();
  EXPECT_EQ(outcome.hung, 0) << "children that never finished their first conversions";
  EXPECT_EQ(outcome.failed, 0);
  EXPECT_EQ(outcome.succeeded, kChildren);
  EXPECT_EQ(threads.mixed(), 0);
}

}  // namespace
}  // namespace varnok
