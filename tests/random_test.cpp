#include "platform/Random.h"

#include <gtest/gtest.h>

#include "tests/CaseName.h"

#ifndef _WIN32
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include <algorithm>
#include <cmath>
#include <iterator>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace varnok {
namespace {

// A way to draw values: one call each, or several from one call.
struct DrawCase {
  const char* name;
  std::size_t perCall;
  bool fromPool = false;
};

class RandomTest : public testing::TestWithParam<DrawCase> {
 protected:
  static std::vector<float> draw(std::size_t count) {
    std::vector<float> values(count);
    const std::size_t perCall = GetParam().perCall;
    Random::SinglesPool pool;
    for (std::size_t at = 0; at < count; at += perCall) {
      if (GetParam().fromPool) {
        pool.draw(std::span(values).subspan(at, std::min(perCall, count - at)));
      } else if (perCall == 1) {
        values[at] = Random::uniformSingle();
      } else {
        Random::uniformSingles(std::span(values).subspan(at, std::min(perCall, count - at)));
      }
    }
    return values;
  }
};

TEST_P(RandomTest, DrawsAre24BitFractionsBelowOne) {
  constexpr int kDraws = 20000;
  double sum = 0;
  std::set<float> distinct;
  for (const float r : draw(kDraws)) {
    ASSERT_GE(r, 0.0f);
    ASSERT_LT(r, 1.0f);
    const double scaled = static_cast<double>(r) * 16777216.0;
    ASSERT_EQ(scaled, std::floor(scaled)) << "a multiple of 2^-24";
    sum += r;
    distinct.insert(r);
  }
  // The mean of 20000 uniform draws lies within 0.02 of 1/2 unless the source is broken (the
  // standard deviation of the mean is about 0.002).
  EXPECT_NEAR(sum / kDraws, 0.5, 0.02);
  EXPECT_GT(distinct.size(), 19000u) << "draws repeat far more often than 24 random bits allow";
}

// Two values a message takes at once, and more than one request's worth.
INSTANTIATE_TEST_SUITE_P(Draws, RandomTest,
                         testing::Values(DrawCase{"OnePerCall", 1}, DrawCase{"TwoPerCall", 2},
                                         DrawCase{"FortyPerCall", 40},
                                         // Many pools' worth, crossing each refill at a
                                         // different place.
                                         DrawCase{"TwoPerCallFromAPool", 2, true},
                                         DrawCase{"ThreePerCallFromAPool", 3, true}),
                         [](const auto& drawCase) { return std::string(drawCase.param.name); });

#ifndef _WIN32  // Windows processes are never copies of one another
// How a copy of the test process is made: fork() runs the fork handlers; a raw clone system call
// with nothing but the exit signal makes the same copy and runs none.
struct CopyCase {
  const char* name;
  pid_t (*copy)();
};

pid_t forkProcess() { return fork(); }
pid_t rawClone() { return static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, 0)); }

class RandomPoolCopyTest : public testing::TestWithParam<CopyCase> {};

// Words drawn ahead by a pool before the process is copied must not come out in both processes:
// the child's next values are its own, not the parent's next ones.
TEST_P(RandomPoolCopyTest, ChildDoesNotRepeatTheParentsValues) {
  Random::SinglesPool pool;
  float first[2];
  pool.draw(first);  // fills the pool; most of its words are still to come
  int toParent[2];
  ASSERT_EQ(pipe(toParent), 0);
  const pid_t child = GetParam().copy();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Nothing here allocates or takes a lock: after a raw clone the C library's own state is the
    // parent's.
    float drawn[20];
    pool.draw(drawn);
    const bool written = write(toParent[1], drawn, sizeof drawn) == static_cast<ssize_t>(sizeof drawn);
    _exit(written ? 0 : 1);
  }
  close(toParent[1]);
  float childValues[20];
  const bool received = read(toParent[0], childValues, sizeof childValues) == static_cast<ssize_t>(sizeof childValues);
  close(toParent[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(received);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  float parentValues[20];
  pool.draw(parentValues);
  // Any one of twenty 24-bit values agreeing by chance: about 2^-15.
  const std::set<float> parents(std::begin(parentValues), std::end(parentValues));
  const auto repeated = std::count_if(std::begin(childValues), std::end(childValues),
                                      [&](float value) { return parents.count(value) != 0; });
  EXPECT_EQ(repeated, 0) << "of the child's 20 values were the parent's";
}

INSTANTIATE_TEST_SUITE_P(Copies, RandomPoolCopyTest,
                         testing::Values(CopyCase{"Fork", forkProcess}, CopyCase{"RawClone", rawClone}),
                         test::caseName<CopyCase>);
#endif

}  // namespace
}  // namespace varnok
