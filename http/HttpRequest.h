// HttpRequest: the form client of the library.
//
// UrlEncode turns one form name or value into the percent-encoded form of its UTF-8 bytes:
//  - the text is encoded code unit by code unit; a surrogate half is never paired with its
//    neighbour but becomes a three-byte sequence of its own, so U+1F600 (D83D DE00) gives
//    %ED%A0%BD%ED%B8%80 and a lone half such as U+DC00 gives %ED%B0%80;
//  - only ASCII letters and digits stay as they are; every other byte becomes "%" and two
//    uppercase hexadecimal digits: a space is %20 (never "+"), "-" "." "_" "~" are %2D %2E %5F %7E,
//    and the form separators "=" and "&" are %3D and %26, so each name and each value is encoded
//    on its own and the host joins them with unescaped separators;
//  - the empty text gives the empty text; the result holds only letters, digits and "%".
// UrlEncode keeps no state in the object, calls no platform service and never fails.
//
// PostInfo(srv, port, script, postdat) sends one form POST and returns the body of the answer,
// decoded from UTF-8:
//  - the request: "POST", `script` as the target, "HTTP/1.0", Host, the agent "http generic", the
//    header line "Content-Type: application/x-www-form-urlencoded; charset=UTF-8" and `postdat`
//    as the body, all of its ANSI bytes with their length; TLS exactly when `port` is 443; the
//    system's proxy configuration; never an answer from a cache;
//  - `port` 0 stands for 80 and the caller's variable then holds 80; 1 to 65535 are used as
//    given, -32768 to -1 as the same 16 bits (-25536 reaches port 40000); any other value raises
//    "Overflow" before any connection is tried;
//  - a NUL in `srv` or `script` (which would cut it to another name) raises "Invalid procedure
//    call or argument" before anything else; `postdat` may hold any character;
//  - `srv` and `script` are left holding their round trip through ANSI bytes (unchanged when the
//    code page represents every character);
//  - no network failure raises: a name that does not resolve, a refused connection, a failed TLS
//    handshake, a connection that drops or stalls give the bytes that arrived until then, possibly
//    none, and an empty answer gives the empty text. The HTTP status is not looked at: a 404 or
//    500 page comes back like any other body;
//  - the answer is spooled through a new file in the system's temporary directory (owner-only,
//    name starting "hr"), read back and decoded piece by piece, and deleted: the call holds the
//    decoded text and never the answer's bytes whole beside it. An answer of more than 2^30 - 1
//    bytes, the most a text can be decoded from, raises "Overflow"; the spool stops once the
//    answer passes that length, so an endless answer never fills the disk. Local failures raise the
//    platform's errors: a temporary file that cannot be made (no usable directory, a path longer than 255
//    characters) raises "Path/File access error". However the call ends, the file is gone and
//    every internet handle is closed.
//
// The class holds no fields; every member works on its arguments alone.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/Api.h"
#include "platform/InternetClient.h"
#include "platform/Processor.h"
#include "platform/TempFile.h"
#include "platform/Text.h"

namespace varnok {

class VARNOK_API HttpRequest {
 public:
  // The percent-encoded UTF-8 bytes of `Text`, unit by unit (see above).
  varnok::Text UrlEncode(const varnok::Text& Text);
  // UrlEncode on the given path, one of Processor::supportedInstructionSets(): Portable goes
  // unit by unit through Utf8BytesOfUnit, the others eight units at a time (http/PercentBlocks.h).
  // All give the same text; UrlEncode takes the fastest.
  static varnok::Text UrlEncodeOn(Processor::InstructionSet set, const varnok::Text& Text);

  // The answer's body to a form POST of `postdat` to `script` on `srv` at `port` (see above).
  varnok::Text PostInfo(varnok::Text& srv, std::int32_t& port, varnok::Text& script,
                        const varnok::Text& postdat);

 private:
  // A new, empty, owner-only file in the temporary directory, open for writing and reading back;
  // raises "Path/File access error" (as a file without a name does) when none could be made
  // within 255 characters.
  static TempFile NewTempFile();
  // The answer to `request` decoded from UTF-8, through a temporary file.
  static Text SpoolResponse(InternetClient::Handle* request);

  // The UTF-8 form of one code unit taken on its own: one to three bytes, first to last.
  struct UnitBytes {
    std::array<std::uint8_t, 3> bytes{};
    std::uint8_t count = 0;
  };
  // `u` holds one code unit's value, 0 to 65535; surrogate halves take three bytes like any other
  // unit of 2048 and above.
  static UnitBytes Utf8BytesOfUnit(std::int32_t u);
};

}  // namespace varnok
