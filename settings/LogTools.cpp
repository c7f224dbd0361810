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

Text labelled(std::u16string_view label, const Text& text) {
  return Text(std::u16string(label) + text.units());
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
