// The late-bound face of HttpDownload: the members of _HttpDownload in slot order.
#include "frame/Binding.h"
#include "http/HttpDownload.h"

namespace varnok::frame {

const ClassBinding& HttpDownloadBinding() {
  static const ClassBinding binding =
      ClassBuilder<HttpDownload>("HttpDownload", ids::kHttpDownload)
          .about("Fetches a URL into a local file.")
          .method<&HttpDownload::DownFile>(
              "DownFile", 0x60030000,
              byVal("strURL", "the URL to fetch (http or https; the URL chooses the port)"),
              byVal("strPath", "the file that receives the body; a relative name means the current folder"))
          .doc({.summary = "Fetches a URL into a file: True when the whole body arrived and was stored, False "
                           "for any failure; it never raises.",
                .details = "The connection is direct, never through a proxy, and never answered from a cache. "
                           "The HTTP status is not looked at: a 404 gives True and saves the server's error "
                           "page in strPath, so check the file when that matters. The body goes into a new "
                           "file beside strPath that takes its place only once the last byte has arrived: a "
                           "failure (a URL that cannot be opened, a dropped connection, a body shorter than "
                           "announced, a full disk) leaves a file at strPath exactly as it was. A folder, a "
                           "read-only file or a missing folder at strPath gives False. strPath names one exact "
                           "file (\"*\" and \"?\" are part of the name). A NUL in strURL or strPath gives False "
                           "before any connection. strURL and strPath travel as their "
                           "bytes in the active ANSI code page, not in UTF-8: percent-encode a non-ASCII "
                           "character of the URL.",
                .result = "Boolean: True when the body was stored whole, False otherwise.",
                .errors = "None: every failure gives False.",
                .example = "$ varnok HttpDownload DownFile http://127.0.0.1:1/ page.html; ls\n"
                           "False\n"})
          .build();
  return binding;
}

}  // namespace varnok::frame
