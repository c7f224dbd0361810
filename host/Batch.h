// varnok --batch: many calls in one process. Each line of standard input is one call as a JSON
// object, and each gives one line of output, the --json document of that call:
//
//   {"class": "Base64", "member": "EncodeBase64String", "args": ["hi"]}
//   {"object": "ini", "class": "INIUtil", "set": {"iniFileName": "app.ini"}, "member": "GetIniS",
//    "args": ["main", "color", "blue"]}
//
// "class" names the class (as on the command line), "member" the member, "args" the arguments
// (optional), "set" properties to write before the call (optional), "object" a name under which
// the object is kept for later lines (optional; a later line with the same name calls the same
// object, and may leave out "class"). An argument or property value is a JSON string, taken in
// the command line's argument forms ("hex:4142", "int:5", ...; "file:-" is refused, since
// standard input holds the calls), an integer (32-bit), any other number (double), true or
// false, null, {"bytes": "HEX"} or {"bytes": null} (a byte array, present or absent) or
// {"packed": "HEX"} (a packed text): the forms --json writes, so a result can be sent back.
//
// A line that is not such an object gives {"error": {"description": "line N: ...", "source":
// "varnok --batch"}}, an error without a number, and the next line runs. Blank lines are skipped.
#pragma once

#include <istream>

namespace varnok::host {

// Runs every line of `input`; `registered` creates objects through the registry. Returns 0 when
// every call succeeded, kCallFailed when any call failed or any line was malformed.
int runBatch(std::istream& input, bool registered);

}  // namespace varnok::host
