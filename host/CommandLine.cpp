#include "host/CommandLine.h"

#include <CLI/CLI.hpp>

#include <memory>

#include "frame/ClassTable.h"
#include "host/Arguments.h"

namespace varnok::host {
namespace {

std::string versionText() {
  return "varnok " + std::string(frame::libraryVersion()) + " (type library " +
         std::string(frame::kTypeLibraryName) + " " + std::to_string(frame::kTypeLibraryMajor) + "." +
         std::to_string(frame::kTypeLibraryMinor) + ")";
}

constexpr const char* kDescription = "Calls a member of a varnok class late-bound, by name.\n";

constexpr const char* kUsage =
    "Usage:\n"
    "  varnok [OPTIONS] CLASS MEMBER [ARG...]\n"
    "  varnok --list\n"
    "  varnok [--codepage N] [--registered] --batch   (one JSON call a line on standard input)\n"
    "  varnok describe CLASS [MEMBER]  (a member's reference: parameters, result, errors, example)\n"
    "  varnok reference [--man]        (docs/reference.md, or the manual page's CLASSES section)\n"
    "  varnok register | unregister    (the library's entries in the registry)\n";

// The forms listed here are those parseArgument accepts, and the statuses those of kCallFailed and
// kUsageFailed; a change there needs one here.
constexpr const char* kFooter =
    "CLASS is a class name or programmatic identifier (des, varnok.DES), MEMBER a member name, both\n"
    "in any letter case. Options go before CLASS. Each ARG is converted to the member's declared\n"
    "parameter type:\n"
    "  hex:HEX     byte array (for a text parameter: packed byte text with these bytes)\n"
    "  file:PATH   the file's bytes (for a text parameter: its contents as UTF-8); file:- is stdin\n"
    "  int:N       32-bit integer        date:X      automation date (day number)\n"
    "  error:DESC  error object          nothing:    null object reference\n"
    "  text:S      the text S            anything else: the text itself\n\n"
    "Exit status: 0 success, 1 the call failed, 2 usage error.";

// The help shows the command's own usage lines in place of the parser's one generated line, which
// knows nothing of CLASS, MEMBER and the other forms.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App*, std::string) const override { return kUsage; }
};

}  // namespace

std::optional<int> parseCommandLine(int argc, char** argv, Options& options) {
  CLI::App app{kDescription, "varnok"};
  app.formatter(std::make_shared<HelpFormatter>());
  app.footer(kFooter);
  app.set_version_flag("--version", versionText());
  app.add_option("--codepage", options.codePage, "Active ANSI code page (1252 default, 936, 65001, ...)");
  auto* json = app.add_flag("--json", options.json, "Print the result, arguments and events as one JSON object");
  auto* hex = app.add_flag("--hex", options.hex, "Print the result's storage bytes as hex");
  json->excludes(hex);
  app.add_option("--set", options.sets, "Write property NAME of the new object before the call (repeatable)")
      ->type_name("NAME=VALUE")
      ->allow_extra_args(false);
  app.add_flag("--list", options.list, "List every class with its identifiers");
  app.add_flag("--batch", options.batch,
               "Read one call a line from standard input as JSON and write one JSON result a line");
  app.add_option("--registry", options.registry,
                 "The registry file (default $XDG_DATA_HOME/varnok/registry)")
      ->type_name("FILE");
  app.add_flag("--registered", options.registered,
               "Create the class through the registry (CreateObject) instead of the library's factory");
  app.prefix_command();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? 0 : kUsageFailed;
  }
  options.words = app.remaining();
  if (!options.words.empty() && options.words.front() == "--") {
    options.words.erase(options.words.begin());
  } else if (!options.words.empty() && options.words.front().size() > 1 &&
             options.words.front()[0] == '-') {
    throw UsageError("unknown option " + options.words.front() + " (options go before CLASS)");
  }
  return std::nullopt;
}

}  // namespace varnok::host
