// HttpDownload: fetches a URL into a local file.
//
// DownFile(strURL, strPath) fetches the resource that `strURL` names (http or https; the URL
// chooses the port) over a direct connection, never through a proxy and never from a cache, and
// stores its body in the file `strPath`. It returns true when the whole body arrived and was
// stored, and false for every failure; it never raises.
//  - Whatever the HTTP status, the body of the answer is stored (a 404 page gives true).
//  - The body goes first into a new file beside `strPath`, which takes the place of `strPath`
//    only once the last byte has arrived. So a failure (a URL that cannot be opened, a connection
//    that drops, a body shorter than announced, a write that fails) leaves a file at `strPath`
//    exactly as it was, and no partial file behind.
//  - A directory or a read-only file (no write permission bit) at `strPath`, or a missing
//    directory, gives false and changes nothing.
//  - `strPath` names one exact file: characters such as "*" or "?" are part of the name and no
//    other file is ever touched.
//  - A NUL in `strURL` or `strPath`, which would cut it to another URL or file, gives false
//    before any connection.
// Texts reach the platform as ANSI bytes. The object holds no state.
#pragma once

#include "platform/Api.h"
#include "platform/Text.h"

namespace varnok {

class VARNOK_API HttpDownload {
 public:
  // True when the body of `strURL` was stored in `strPath`; false on any failure.
  bool DownFile(const Text& strURL, const Text& strPath);
};

}  // namespace varnok
