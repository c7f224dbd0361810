// The late-bound face of HttpRequest: the members of _HttpRequest in slot order. PostInfo writes
// port, srv and script back into the caller's variables.
#include "frame/Binding.h"
#include "http/HttpRequest.h"

namespace varnok::frame {

const ClassBinding& HttpRequestBinding() {
  static const ClassBinding binding =
      ClassBuilder<HttpRequest>("HttpRequest", ids::kHttpRequest)
          .about("A form client: one HTTP POST of a form body, and the percent-encoding of the form's "
                 "names and values.")
          .method<&HttpRequest::PostInfo>(
              "PostInfo", 0x60030000,
              byRef("srv", "the server's host name or address; left holding its round trip through the ANSI code page"),
              byRef("port", "the TCP port: 0 stands for 80 (and the variable then holds 80), 443 turns TLS on"),
              byRef("script", "the target's path with any query (\"/form?x=1\"); left holding its round trip "
                              "through the ANSI code page"),
              byVal("postdat", "the request body: an ASCII form body (name=value pairs joined by \"&\")"))
          .doc({.summary = "Sends a form POST over HTTP/1.0 and returns the answer's body decoded from UTF-8; "
                           "a network failure gives the empty text, never an error.",
                .details = "The request is \"POST\" script \"HTTP/1.0\" with the agent \"http generic\", the "
                           "header \"Content-Type: application/x-www-form-urlencoded; charset=UTF-8\" and "
                           "postdat as the body, through the system's proxy settings and never from a cache. "
                           "TLS is used exactly when port is 443 (8443 is plain HTTP). The HTTP status is not "
                           "looked at: a 404 or 500 page comes back like any other body. An answer cut short "
                           "(a connection that drops or stalls) comes back as the part that arrived and looks "
                           "complete: a caller that must know puts an end mark or a length into its answers "
                           "and checks it. srv, script and postdat travel as their bytes in the active ANSI "
                           "code page (1252 unless set otherwise), not in UTF-8: a raw non-ASCII character "
                           "reaches the server as its ANSI byte, so encode every name and value with "
                           "UrlEncode and keep the body ASCII.",
                .result = "text: the answer's body decoded from UTF-8 (ill-formed bytes become U+FFFD), or the "
                          "empty text when nothing arrived.",
                .errors = "A port outside -32768 to 65535: \"Overflow\" (0x800A0006), before any connection. "
                          "A NUL in srv or script: \"Invalid procedure call or argument\" (0x800A0005), "
                          "before anything else. An answer of more than 2^30 - 1 bytes: \"Overflow\", "
                          "once that much has arrived. "
                          "A temporary file that cannot be made: \"Path/File access error\" (0x800A004B). "
                          "A name that does not resolve, a refused connection or a failed TLS handshake "
                          "raise nothing: the result is the empty text.",
                .example = "$ varnok --json HttpRequest PostInfo 127.0.0.1 int:1 /form name=Ann\n"
                           "{\"result\": \"\", \"args\": [\"127.0.0.1\", 1, \"/form\", \"name=Ann\"], \"events\": []}\n"})
          .method<&HttpRequest::UrlEncode>("UrlEncode", 0x60030002,
                                           byVal("Text", "one form name or value"))
          .doc({.summary = "Percent-encodes the UTF-8 bytes of a text, for one form name or value.",
                .details = "Only ASCII letters and digits stay as they are; every other byte becomes \"%\" and "
                           "two uppercase hex digits: a space is %20 (never \"+\"), \"-._~\" are encoded too, "
                           "and so are the separators \"=\" and \"&\", so encode each name and each value on "
                           "its own and join them with plain \"=\" and \"&\". The text is encoded code unit by "
                           "code unit: a character outside the Basic Multilingual Plane (a surrogate pair) "
                           "gives two three-byte sequences.",
                .result = "text of letters, digits and \"%\"; the empty text for the empty text.",
                .errors = "None: it never fails.",
                .example = "$ varnok HttpRequest UrlEncode \"a b&c=é\"\n"
                           "a%20b%26c%3D%C3%A9\n"})
          .build();
  return binding;
}

}  // namespace varnok::frame
