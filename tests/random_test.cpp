#include "platform/Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace varnok {
namespace {

TEST(RandomTest, UniformSingleIsA24BitFractionBelowOne) {
  constexpr int kDraws = 20000;
  double sum = 0;
  std::set<float> distinct;
  for (int i = 0; i < kDraws; ++i) {
    const float r = Random::uniformSingle();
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

}  // namespace
}  // namespace varnok
