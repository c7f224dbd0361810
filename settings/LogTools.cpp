#include "settings/LogTools.h"

#include "platform/AppendFile.h"
#include "platform/AutomationError.h"
#include "platform/DateFormat.h"
#include "platform/ModuleDirectory.h"

namespace varnok {
namespace {

// Built on first use: a text built before main could throw where nothing catches it.
const Text& separator() {
  static const Text text(u"---------------------------------------------------");
  return text;
}

const Text& datePattern() {
  static const Text text(u"YYYY-MM-DD HH:MM:SS");
  return text;
}

// What follows each line break inside a field: as wide as a label, so the text's lines stand
// under one another, and no line of a record starts with a space. A field's own line breaks thus
// never start a line that reads as a separator or a label, and never forge a record.
constexpr std::u16string_view kContinuation = u"      ";

// The field's text with each of its line breaks (CR LF, a lone CR, a lone LF) made into CR LF
// and the continuation, so the log holds only CR LF line ends.
std::u16string continuedLines(const std::u16string& text) {
  std::u16string lines;
  lines.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit != u'\r' && unit != u'\n') {
      lines.push_back(unit);
      continue;
    }
    if (unit == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    lines += u"\r\n";
    lines += kContinuation;
  }
  return lines;
}

Text labelled(std::u16string_view label, const Text& text) {
  return Text(std::u16string(label) + continuedLines(text.units()));
}

void writeHead(AppendFile& log, const Date& dat) {
  log.writeLine(separator());
  log.writeLine(labelled(u"DATE->", formatDate(dat, datePattern())));
}

// The log's path: the module's directory text, the system's separator and the name, joined as
// they stand (a directory text that ends in a separator gives a doubled one).
Text logPath(std::u16string_view name) {
  return Text(moduleDirectory().units() + pathSeparator() + std::u16string(name));
}

}  // namespace

LogTools::LogTools() : dataLogPath(logPath(u"Data.log")), errorLogPath(logPath(u"Error.log")) {}

void LogTools::WriteLog(const Date& dat, const Text& name, const Text& msg) {
  AppendFile log(dataLogPath);
  writeHead(log, dat);
  log.writeLine(labelled(u"NAME->", name));
  log.writeLine(labelled(u"INFO->", msg));
  log.close();
}

void LogTools::WriteErr(const Date& dat, const Text& location, const Text& desc,
                        const ErrorObject* ERR) {
  AppendFile log(errorLogPath);
  writeHead(log, dat);
  log.writeLine(labelled(u"LOCA->", location));
  log.writeLine(labelled(u"DESC->", desc));
  if (ERR == nullptr) throw PlatformError::raise(PlatformError::kObjectNotSet);
  log.writeLine(labelled(u"DESC->", ERR->description));
  log.close();
}

}  // namespace varnok
