// The late-bound face of LogTools: the members of _LogTools in slot order.
#include "frame/Binding.h"
#include "settings/LogTools.h"

namespace varnok::frame {
namespace {

constexpr std::string_view kOpenErrors =
    "A log that cannot be opened (the folder may not be written, the file is read-only): the "
    "platform's file error, such as \"Permission denied\" (0x800A0046), before anything is written. "
    "A full disk fails the call at the line it could not write; the lines before it stay. A date "
    "outside the years 100 to 9999: \"Overflow\" (0x800A0006).";

}  // namespace

const ClassBinding& LogToolsBinding() {
  static const ClassBinding binding =
      ClassBuilder<LogTools>("LogTools", ids::kLogTools)
          .about("Appends dated records to the logs Data.log and Error.log in the folder that holds the "
                 "library file (libvarnok.so.1, or varnok.dll on Windows). Each call opens its log, appends "
                 "one record, a line at a time (ANSI bytes, CR LF line ends), and closes it again; no lock "
                 "is taken.")
          .method<&LogTools::WriteLog>("WriteLog", 0x60030000,
                                       byRef("dat", "the record's date (an automation date: days since 30 December 1899)"),
                                       byRef("name", "a name for the record"), byRef("msg", "the message"))
          .doc({.summary = "Appends a data record of four lines to Data.log.",
                .details = "The record: a line of 51 \"-\", then \"DATE->\" and dat as YYYY-MM-DD HH:MM:SS "
                           "(24-hour clock), \"NAME->\" and name, \"INFO->\" and msg. Each text follows its "
                           "label unchanged but for its line breaks: each (CR LF, CR or LF) is written as CR "
                           "LF and six spaces, so a text spans several lines and none of them can pass for a "
                           "separator or a label. Characters the ANSI code page lacks become its default "
                           "character.",
                .result = "",
                .errors = kOpenErrors,
                .example = "$ varnok --json LogTools WriteLog date:1.75 setup \"it started\"\n"
                           "{\"result\": null, \"args\": [1.75, \"setup\", \"it started\"], \"events\": []}\n"})
          .method<&LogTools::WriteErr>("WriteErr", 0x60030001, byRef("dat", "the record's date"),
                                       byRef("location", "where the error arose"),
                                       byRef("desc", "the host's own description"),
                                       byRef("ERR", "the error object, of which only the description is read"))
          .doc({.summary = "Appends an error record of five lines to Error.log: two of them are DESC-> lines.",
                .details = "The record: a line of 51 \"-\", \"DATE->\" and dat, \"LOCA->\" and location, "
                           "\"DESC->\" and desc, and a second \"DESC->\" line with the description of ERR. "
                           "Texts are written as WriteLog writes them.",
                .result = "",
                .errors = "A null ERR: \"Object variable or With block variable not set\" (0x800A005B), "
                          "after the first four lines were written. Otherwise as WriteLog.",
                .example = "$ varnok --json LogTools WriteErr date:0 main \"no config\" \"error:File not found\"\n"
                           "{\"result\": null, \"args\": [0.0, \"main\", \"no config\", {\"object\": \"error\", "
                           "\"number\": 0, \"description\": \"File not found\"}], \"events\": []}\n"})
          .build();
  return binding;
}

}  // namespace varnok::frame
