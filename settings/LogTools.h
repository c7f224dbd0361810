// LogTools: appends dated, labelled records to "Data.log" and "Error.log" in the directory that
// holds the library.
//
// Both paths are fixed at construction: the library's directory (platform/ModuleDirectory.h)
// followed directly by "/Data.log" or "/Error.log", with no separator added or removed (a
// directory ending in "/" gives "//"). Each call opens its log for appending, writes one record a
// line at a time (one write per line, ANSI bytes ended by CR LF) and closes the log again.
//
// A data record (WriteLog) has four lines, an error record (WriteErr) five:
//   ---------------------------------------------------   (51 hyphens)
//   DATE->YYYY-MM-DD HH:MM:SS
//   NAME->name        |  LOCA->location
//   INFO->msg         |  DESC->desc
//                     |  DESC->description of ERR
// Texts follow their labels with no trimming, quoting or escaping, except for their line breaks: a
// text with line breaks spans several lines, and each line break (CR LF, a lone CR or a lone LF)
// is written as CR LF followed by six spaces, so every line after the first starts with a space:
//   INFO->first line
//         second line
// No line of a record starts with a space, so no text a caller logs can start a line that reads
// as a separator or a label, and no text forges a record. Characters outside the code page are
// written as the code page's default character.
//
// Failures are the platform's automation errors and are never caught: a log that cannot be opened
// fails the call before anything is written; a line that cannot be written (disk full), a date
// outside the years 100 to 9999 ("Overflow") or a null ERR ("Object variable or With block
// variable not set") fails the call at that line, leaving the lines before it in the log. The log
// is closed before the error leaves the call. No lock is taken.
#pragma once

#include "platform/Api.h"
#include "platform/Text.h"
#include "platform/Variant.h"

namespace varnok {

class VARNOK_API LogTools {
 public:
  LogTools();  // computes both paths

  void WriteLog(const Date& dat, const Text& name, const Text& msg);
  void WriteErr(const Date& dat, const Text& location, const Text& desc, const ErrorObject* ERR);

 private:
  Text dataLogPath;
  Text errorLogPath;
};

}  // namespace varnok
