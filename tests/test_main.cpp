// The Linux test programs' entry point: GoogleTest's usual run, where a suite whose set-up failed
// fails each of its tests.
//
// When a suite's SetUpTestSuite fails (an exception, a failed assertion), GoogleTest marks each of
// the suite's tests as skipped and prints "[  SKIPPED ]" for it; ctest takes that text for a skip,
// so a fixture that could not be made left a passing run with skipped tests. Each such test gets
// a failure of its own here, before GoogleTest records its skip, and counts as failed.
#include <gtest/gtest.h>

namespace {

class FailTestsOfFailedSetUp : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo& test) override {
    const testing::TestSuite* suite = testing::UnitTest::GetInstance()->current_test_suite();
    if (suite != nullptr && suite->ad_hoc_test_result().Failed()) {
      ADD_FAILURE() << test.test_suite_name() << "." << test.name()
                    << " cannot run: the suite's SetUpTestSuite failed (its failure is above)";
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new FailTestsOfFailedSetUp);
  return RUN_ALL_TESTS();
}
