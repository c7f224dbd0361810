// The line breaks of a log field, and how LogTools writes them, for the Linux and the Windows
// test programs alike: each break becomes CR LF and six spaces, so a field never starts a line
// that reads as a separator or a label.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace varnok::test {

struct LogLineCase {
  const char* name;
  std::u16string field;
  std::string written;  // the field's ANSI bytes as they follow the label
  friend void PrintTo(const LogLineCase& c, std::ostream* os) { *os << c.name; }
};

// The records WriteLog and WriteErr append, dated day 0, with the case's field in every place.
inline std::string recordHead() {
  return std::string(51, '-') + "\r\nDATE->1899-12-30 00:00:00\r\n";
}
inline std::string dataRecordOf(const LogLineCase& c) {
  return recordHead() + "NAME->" + c.written + "\r\nINFO->" + c.written + "\r\n";
}
inline std::string errorRecordOf(const LogLineCase& c) {
  return recordHead() + "LOCA->" + c.written + "\r\nDESC->" + c.written + "\r\nDESC->" + c.written + "\r\n";
}

inline std::vector<LogLineCase> logLineCases() {
  const std::string separator(51, '-');
  const std::u16string wideSeparator(51, u'-');
  return {
      {"ForgedRecord",
       u"ok\r\n" + wideSeparator + u"\r\nDATE->2020-01-01 00:00:00\r\nNAME->admin\r\nINFO->granted",
       "ok\r\n      " + separator +
           "\r\n      DATE->2020-01-01 00:00:00\r\n      NAME->admin\r\n      INFO->granted"},
      {"LoneLineFeed", u"a\nb", "a\r\n      b"},
      {"LoneCarriageReturn", u"a\rb", "a\r\n      b"},
      {"LineFeedThenCarriageReturnAreTwoBreaks", u"a\n\rb", "a\r\n      \r\n      b"},
      {"EmptyLinesAndATrailingBreak", u"a\r\n\r\nb\r\n", "a\r\n      \r\n      b\r\n      "},
      {"NoBreak", u"  one line  ", "  one line  "},
  };
}

}  // namespace varnok::test
