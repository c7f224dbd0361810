// The Windows test program's entry point: GoogleTest's usual run, with one change to its printer.
//
// GoogleTest's printer sends each failure and skip message to OutputDebugStringA as well as to
// standard output. Wine raises a structured exception for every OutputDebugStringA call. Under
// the 32-bit Wine that CI runs through qemu-i386 user emulation, once a process has started a
// second thread, the unwind from that exception leaves %fs on the newest thread's TEB (the
// thread's id changes and its exception chain reads as empty), and the process crashes: the
// first failure or skip message ended the whole run with no summary. The emulator, not this
// program, is at fault (a plain C program that starts one thread and then calls
// OutputDebugStringA crashes the same way), but the debugger copy is of no use here. Here the
// messages go to standard output only, in the printer's format; every other event is the
// default printer's.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

using testing::TestEventListener;

class StandardOutputOnlyPrinter : public TestEventListener {
 public:
  explicit StandardOutputOnlyPrinter(TestEventListener* printer) : printer_(printer) {}

  void OnTestPartResult(const testing::TestPartResult& result) override {
    if (result.type() == testing::TestPartResult::kSuccess) return;
    const char* kind = result.skipped() ? "Skipped" : "Failure";
    const std::string text = testing::internal::FormatFileLocation(result.file_name(),
                                                                   result.line_number()) +
                             " " + kind + "\n" + result.message();
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
  }

  void OnTestProgramStart(const testing::UnitTest& test) override { printer_->OnTestProgramStart(test); }
  void OnTestIterationStart(const testing::UnitTest& test, int iteration) override {
    printer_->OnTestIterationStart(test, iteration);
  }
  void OnEnvironmentsSetUpStart(const testing::UnitTest& test) override {
    printer_->OnEnvironmentsSetUpStart(test);
  }
  void OnEnvironmentsSetUpEnd(const testing::UnitTest& test) override {
    printer_->OnEnvironmentsSetUpEnd(test);
  }
  void OnTestSuiteStart(const testing::TestSuite& suite) override { printer_->OnTestSuiteStart(suite); }
  void OnTestCaseStart(const testing::TestCase& suite) override { printer_->OnTestCaseStart(suite); }
  void OnTestStart(const testing::TestInfo& test) override { printer_->OnTestStart(test); }
  void OnTestDisabled(const testing::TestInfo& test) override { printer_->OnTestDisabled(test); }
  void OnTestEnd(const testing::TestInfo& test) override { printer_->OnTestEnd(test); }
  void OnTestSuiteEnd(const testing::TestSuite& suite) override { printer_->OnTestSuiteEnd(suite); }
  void OnTestCaseEnd(const testing::TestCase& suite) override { printer_->OnTestCaseEnd(suite); }
  void OnEnvironmentsTearDownStart(const testing::UnitTest& test) override {
    printer_->OnEnvironmentsTearDownStart(test);
  }
  void OnEnvironmentsTearDownEnd(const testing::UnitTest& test) override {
    printer_->OnEnvironmentsTearDownEnd(test);
  }
  void OnTestIterationEnd(const testing::UnitTest& test, int iteration) override {
    printer_->OnTestIterationEnd(test, iteration);
  }
  void OnTestProgramEnd(const testing::UnitTest& test) override { printer_->OnTestProgramEnd(test); }

 private:
  std::unique_ptr<TestEventListener> printer_;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
  if (TestEventListener* printer = listeners.default_result_printer()) {
    listeners.Append(new StandardOutputOnlyPrinter(listeners.Release(printer)));
  }
  return RUN_ALL_TESTS();
}
