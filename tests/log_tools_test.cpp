// LogTools writes beside the file that holds its code, here this program (tests/LibraryLogs.h): every check measures what its
// own calls appended.
#include "settings/LogTools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/AppendFile.h"
#include "platform/AutomationError.h"
#include "platform/DateFormat.h"
#include "tests/CaseName.h"
#include "tests/LibraryLogs.h"
#include "tests/LogLineCases.h"
#include "tests/ScratchDirectory.h"
#include "tests/SmallFileSystem.h"
#include "tests/TestSupport.h"

namespace varnok {
namespace {

using test::readFileBytes;
using test::ScopedCodePage;
using test::ScratchDirectory;

// Checks the exact bytes LogTools adds to Data.log and Error.log, then date formatting and file
// appending on their own. The LogTools tests hold a lock and look only at what was added during a
// given call, so records already in the logs don't matter. A complete record is a line of 51
// dashes, a DATE line and the labelled texts, each ended by CR LF. The later tests run tables of
// dates and of file errors, and append to real files in scratch directories and on a small file
// system.
const std::string kSeparator(51, '-');

class LogToolsTest : public testing::Test {
 protected:
  // Tests that expect an error catch it inside the callable, so the bytes written before the error
  // still come back for comparison.
  static std::string appendedBy(const std::string& name, const std::function<void()>& call) {
    return test::appendedTo(name, call);
  }

 private:
  // Taken when the test object is built and released when it is destroyed, so it spans all the
  // calls and measurements of a test.
  test::LibraryLogLock lock_;
};

TEST_F(LogToolsTest, DataRecordHasFourLines) {
  LogTools tools;
  const std::string appended = appendedBy("Data.log", [&] {
    // Day 45000 counted from 1899-12-30 is 2023-03-15, and the half day is 12:00:00.
    tools.WriteLog(Date{45000.5}, Text(u"job"), Text(u"started ok"));
  });
  EXPECT_EQ(appended, kSeparator + "\r\nDATE->2023-03-15 12:00:00\r\nNAME->job\r\nINFO->started ok\r\n");
}

TEST_F(LogToolsTest, ErrorRecordHasFiveLinesWithTwoDescriptions) {
  LogTools tools;
  const ErrorObject error(PlatformError::kFileNotFound, Text(u"File not found"));
  const std::string appended = appendedBy("Error.log", [&] {
    // The first DESC line is the caller's text and the second is the error object's description;
    // the error number is not written.
    tools.WriteErr(Date{1.75}, Text(u"Form1.Load"), Text(u"opening the list"), &error);
  });
  EXPECT_EQ(appended, kSeparator + "\r\nDATE->1899-12-31 18:00:00\r\nLOCA->Form1.Load\r\n"
                                   "DESC->opening the list\r\nDESC->File not found\r\n");
}

TEST_F(LogToolsTest, RecordsFollowEachOther) {
  LogTools tools;
  const std::string appended = appendedBy("Data.log", [&] {
    tools.WriteLog(Date{0}, Text(u"a"), Text(u"1"));
    // Empty texts still get their labelled lines, with nothing after the arrow.
    tools.WriteLog(Date{0}, Text(u""), Text(u""));
  });
  const std::string record = kSeparator + "\r\nDATE->1899-12-30 00:00:00\r\n";
  EXPECT_EQ(appended, record + "NAME->a\r\nINFO->1\r\n" + record + "NAME->\r\nINFO->\r\n");
}

TEST_F(LogToolsTest, TextsAreWrittenUnchangedAsAnsiBytes) {
  ScopedCodePage westernEurope(1252);
  LogTools tools;
  const std::string appended = appendedBy("Data.log", [&] {
    tools.WriteLog(Date{0}, Text(u" two lines "), Text(u"caf\u00e9 \u4e2d\u6587"));
  });
  EXPECT_EQ(appended, kSeparator + "\r\nDATE->1899-12-30 00:00:00\r\nNAME-> two lines \r\n"
                                   "INFO->caf\xe9 ??\r\n");
}

class LogToolsLineBreakTest : public LogToolsTest,
                              public testing::WithParamInterface<test::LogLineCase> {};

// Every field of both records continues its lines the same way, so no text can start a record.
TEST_P(LogToolsLineBreakTest, FieldsContinueTheirLinesIndented) {
  const test::LogLineCase& c = GetParam();
  const Text field(c.field);
  LogTools tools;
  const std::string data = appendedBy("Data.log", [&] { tools.WriteLog(Date{0}, field, field); });
  EXPECT_EQ(data, test::dataRecordOf(c));
  const ErrorObject error(1, field);
  const std::string errors =
      appendedBy("Error.log", [&] { tools.WriteErr(Date{0}, field, field, &error); });
  EXPECT_EQ(errors, test::errorRecordOf(c));
}

INSTANTIATE_TEST_SUITE_P(Fields, LogToolsLineBreakTest, testing::ValuesIn(test::logLineCases()),
                         test::caseName<test::LogLineCase>);

TEST_F(LogToolsTest, NullErrorObjectLeavesFourLinesAndTheNextCallWorks) {
  LogTools tools;
  std::string appended = appendedBy("Error.log", [&] {
    try {
      // The null object matters only at the last line, so the separator and the three lines after
      // it are already in the log when the error is raised.
      tools.WriteErr(Date{0}, Text(u"here"), Text(u"what"), nullptr);
      ADD_FAILURE() << "a null error object must raise";
    } catch (const AutomationError& error) {
      EXPECT_EQ(error.number(), PlatformError::kObjectNotSet);
      EXPECT_EQ(error.description(), "Object variable or With block variable not set");
    }
  });
  const std::string head = kSeparator + "\r\nDATE->1899-12-30 00:00:00\r\nLOCA->here\r\nDESC->what\r\n";
  EXPECT_EQ(appended, head);
  const ErrorObject error(5, Text(u"Invalid procedure call or argument"));
  // The failed call must not leave the object or the log unusable: the next one writes the same
  // head and the missing fifth line.
  appended = appendedBy("Error.log", [&] {
    tools.WriteErr(Date{0}, Text(u"here"), Text(u"what"), &error);
  });
  EXPECT_EQ(appended, head + "DESC->Invalid procedure call or argument\r\n");
}

TEST_F(LogToolsTest, DateOutOfRangeFailsAtTheDateLine) {
  LogTools tools;
  const std::string appended = appendedBy("Data.log", [&] {
    try {
      // Day 3000000 lies past 2958465, which is 9999-12-31. The separator is written before the
      // date fails, so it alone stays in the log.
      tools.WriteLog(Date{1e6 * 3}, Text(u"n"), Text(u"m"));
      ADD_FAILURE() << "a date after the year 9999 must raise";
    } catch (const AutomationError& error) {
      EXPECT_EQ(error.number(), PlatformError::kOverflow);
    }
  });
  EXPECT_EQ(appended, kSeparator + "\r\n");
}

struct DateCase {
  double date;
  const char* expected;  // nullptr: overflow
};

// Lets gtest name a failing case by its date instead of dumping the bytes of the struct.
void PrintTo(const DateCase& c, std::ostream* out) { *out << c.date; }

class DateFormatTest : public testing::TestWithParam<DateCase> {};

TEST_P(DateFormatTest, WritesPatternOrOverflows) {
  const Text pattern(u"YYYY-MM-DD HH:MM:SS");
  if (GetParam().expected == nullptr) {
    try {
      formatDate(Date{GetParam().date}, pattern);
      ADD_FAILURE() << GetParam().date << " must overflow";
    } catch (const AutomationError& error) {
      EXPECT_EQ(error.number(), PlatformError::kOverflow);
      EXPECT_EQ(error.description(), "Overflow");
    }
    // A null expected text must not reach the string comparison below.
    return;
  }
  EXPECT_EQ(formatDate(Date{GetParam().date}, pattern).toUtf8(), GetParam().expected);
}

// A day is 1.0, so a second is 1/86400 of it.
constexpr double kSecond = 1.0 / 86400;

// For example, -1.25 is day -1, 1899-12-29, plus a quarter of a day, so 06:00:00. Rounding up
// carries into the next day for negative dates too: day -1 less 0.3 seconds short of a full day
// gives 1899-12-30. The same carry makes 2958466 less 0.2 seconds overflow, although it is below
// the limit before rounding.
INSTANTIATE_TEST_SUITE_P(
    Cases, DateFormatTest,
    testing::Values(
        DateCase{0, "1899-12-30 00:00:00"}, DateCase{1.75, "1899-12-31 18:00:00"},
        DateCase{45000.5, "2023-03-15 12:00:00"},
        DateCase{36585 + 13 * 3600 * kSecond + 5 * 60 * kSecond + 9 * kSecond, "2000-02-29 13:05:09"},
        // Fractions of a second round to the nearest second, across midnight too.
        DateCase{10 + 0.4 * kSecond, "1900-01-09 00:00:00"},
        DateCase{10 + 0.6 * kSecond, "1900-01-09 00:00:01"},
        DateCase{1 - 0.3 * kSecond, "1899-12-31 00:00:00"},
        // The sign belongs to the day count; the fraction is the time of day.
        DateCase{-1.25, "1899-12-29 06:00:00"}, DateCase{-0.5, "1899-12-30 12:00:00"},
        DateCase{-1 - (1 - 0.3 * kSecond), "1899-12-30 00:00:00"},
        DateCase{-657434, "0100-01-01 00:00:00"},
        DateCase{2958465 + 86399 * kSecond, "9999-12-31 23:59:59"},
        DateCase{-657435, nullptr}, DateCase{2958466, nullptr},
        DateCase{2958466 - 0.2 * kSecond, nullptr}, DateCase{1e300, nullptr},
        DateCase{std::numeric_limits<double>::quiet_NaN(), nullptr}));

// The same letters give 03 at the start and 42 after the hour, and a lower-case pattern works like
// the capitals used above.
TEST(DateFormatTest, MonthAndMinuteShareTheirToken) {
  const Date date{45000 + (7 * 60 + 42) * 60 * kSecond};  // 2023-03-15 07:42
  EXPECT_EQ(formatDate(date, Text(u"mm/dd/yyyy hh:mm")).toUtf8(), "03/15/2023 07:42");
}

// Errors of the file services, with real files: a missing directory, a file that is read-only by
// its mode bits (tests run as root), a directory in place of the file, and a full device.
struct AppendErrorCase {
  // Also becomes part of the test's name, so it must be unique and hold only letters, digits or
  // underscores.
  const char* name;
  std::function<std::string(const ScratchDirectory&)> prepare;  // returns the path to open
  std::int32_t number;
  const char* description;
};

void PrintTo(const AppendErrorCase& c, std::ostream* out) { *out << c.name; }

class AppendFileErrorTest : public testing::TestWithParam<AppendErrorCase> {};

TEST_P(AppendFileErrorTest, RaisesThePlatformsError) {
  ScratchDirectory directory;
  const std::string path = GetParam().prepare(directory);
  // Only a regular file has contents to compare; the missing path, the directory and the device
  // are left out.
  const bool regular = std::filesystem::is_regular_file(path);
  const std::string before = regular ? readFileBytes(path) : std::string();
  try {
    // Opening, writing and closing share one try block, so the error may come from whichever step
    // meets it.
    AppendFile file(Text::fromUtf8(path));
    file.writeLine(Text(u"line"));
    file.close();
    ADD_FAILURE() << "expected an error";
  } catch (const AutomationError& error) {
    EXPECT_EQ(error.number(), GetParam().number);
    EXPECT_EQ(error.description(), GetParam().description);
  }
  if (regular) {
    EXPECT_EQ(readFileBytes(path), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppendFileErrorTest,
    testing::Values(
        AppendErrorCase{"MissingDirectory",
                        [](const ScratchDirectory& d) { return d / "absent/Data.log"; },
                        PlatformError::kPathNotFound, "Path not found"},
        AppendErrorCase{"ReadOnlyByModeBits",
                        [](const ScratchDirectory& d) {
                          // The file gets its contents before the mode changes, and 0444 leaves no
                          // write bit for anyone.
                          test::writeFileBytes(d / "Data.log", "kept\r\n");
                          ::chmod((d / "Data.log").c_str(), 0444);
                          return d / "Data.log";
                        },
                        PlatformError::kPermissionDenied, "Permission denied"},
        AppendErrorCase{"Directory",
                        [](const ScratchDirectory& d) { return d.path(); },
                        PlatformError::kPathFileAccessError, "Path/File access error"},
        // A device is no log, however it would answer a write.
        AppendErrorCase{"Device", [](const ScratchDirectory&) { return std::string("/dev/full"); },
                        PlatformError::kPathFileAccessError, "Path/File access error"}),
    [](const testing::TestParamInfo<AppendErrorCase>& param) { return std::string(param.param.name); });

// A line that finds the disk full raises "Disk full"; the lines before it stay.
TEST(AppendFileTest, FullDiskRaisesDiskFull) {
  test::SmallFileSystem disk(64);
  // Mounting can be refused where the tests run; the test is then skipped with the reason instead
  // of failing.
  if (!disk.mounted()) GTEST_SKIP() << disk.refusal();
  const std::string path = disk / "Data.log";
  AppendFile file(Text::fromUtf8(path));
  file.writeLine(Text(u"first"));
  // The space is used up only after the first line is written, so there is an earlier line that
  // must survive.
  disk.fillLeaving(0);
  try {
    // Two pages of characters can't fit in the rest of the page that holds the first line, so the
    // write needs space the disk no longer has.
    file.writeLine(Text(std::u16string(2 * test::SmallFileSystem::kPage, u'x')));
    ADD_FAILURE() << "expected an error";
  } catch (const AutomationError& error) {
    EXPECT_EQ(error.number(), PlatformError::kDiskFull);
    EXPECT_EQ(error.description(), "Disk full");
  }
  // Closing after the failed write must not raise again.
  file.close();
  // Compares just the 7 bytes of "first" and its CR LF, because part of the long line may follow
  // them.
  EXPECT_EQ(readFileBytes(path).substr(0, 7), "first\r\n");
}

TEST(AppendFileTest, CreatesThenAppends) {
  ScratchDirectory directory;
  const std::string path = directory / "new.log";
  // Each pass opens the file anew: the first creates it, and the second must add to it without
  // truncating.
  for (const char16_t* line : {u"first", u"second"}) {
    AppendFile file(Text::fromUtf8(path));
    file.writeLine(Text(line));
    file.close();
  }
  EXPECT_EQ(readFileBytes(path), "first\r\nsecond\r\n");
}

}  // namespace
}  // namespace varnok
