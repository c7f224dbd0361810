// InternetClient: the platform's HTTP client, as a tree of handles.
//
// A session holds connections, a connection holds requests, and a session can also open a URL in
// one step. Every open* call returns a handle, or null when it fails; every non-null handle must
// be closed with closeHandle, children before their parent. Strings are bytes in the active ANSI
// code page and end at their first zero byte, as zero-terminated strings do.
//
// On Windows the client is WinINet, each call one WinINet call, with WinINet's defaults for
// redirects, time-outs, proxies, certificates and caching. Elsewhere the client's fixed behaviour:
//  - only http and https are opened; any other scheme, or a URL without one, fails;
//  - 60 seconds to connect, and a transfer that stays below 100 bytes a second for 60 seconds
//    (without progress, or trickling) fails the way a dropped connection does;
//  - a response whose Content-Length values disagree, or one that is no decimal number below
//    2^63, fails; so does a head, trailers of a chunked body included, of more than 300 KiB;
//  - redirects are followed, at most 10, to http and https only and never from https to http;
//    after a POST, a 301, 302 or 303 goes on as a GET, a 307 or 308 as a POST with the same body;
//  - TLS peers are always verified, certificate and host name, against the system's trust store;
//  - the TLS handshake of an HTTP/1.0 request offers no application protocol (ALPN), that of
//    any other request offers HTTP/1.1;
//  - a name under the reserved top-level domain "invalid" never resolves and is never looked up;
//  - nothing comes from or goes to a response cache;
//  - a session of AccessType::Preconfig uses the system's proxy configuration, one of
//    AccessType::Direct never uses a proxy and resolves names itself.
// The response body is handed over as it arrives, at most the asked number of bytes per read.
//
// Elsewhere the calls of one process also share, as WinINet does: resolved names, TLS sessions,
// and the connections that servers keep open (never for an HTTP/1.0 request, which always gets a
// new connection and closes it); none of this changes what a request sends or what it returns.
// A finished transfer leaves its libcurl handles (two descriptors, and the kept connection if
// any) for the next one: at most 8 are kept, each closed after 30 idle seconds.
//
// A handle is used by one thread at a time; handles in different threads may be used at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace varnok::InternetClient {

struct Handle;

enum class AccessType : std::uint8_t { Preconfig, Direct };

// Request and URL flags.
constexpr std::uint32_t kFlagReload = 0x80000000;  // always from the origin server
constexpr std::uint32_t kFlagSecure = 0x00800000;  // TLS on the request's connection

// A session under the agent name that goes into every request's User-Agent header.
Handle* openSession(std::string_view agent, AccessType access);

// A connection to `server` (a host name or address; an IPv6 address with or without its
// brackets) at `port`. Nothing goes over the network
// yet; a name that cannot be resolved shows up when a request is sent. Null for an empty server.
Handle* connect(Handle* session, std::string_view server, std::uint16_t port);

// A request with the verb ("GET" or "POST"), the object (the target's path with any query; a
// missing leading slash is supplied; spaces, control bytes and bytes above 0x7F are sent
// percent-encoded), the version ("HTTP/1.0" or "HTTP/1.1"; empty means "HTTP/1.1") and the flags.
// Null for another verb or version, or a server and object that make no valid URL.
Handle* openRequest(Handle* connection, std::string_view verb, std::string_view object,
                    std::string_view version, std::uint32_t flags);

// Adds header lines ("Name: value", each ended by CR LF; a last line may lack it). A line
// replaces an earlier one of the same name, including the client's own default for that name.
// False when a line is not of that form or the request was sent already.
bool addRequestHeaders(Handle* request, std::string_view headers);

// Sends the request with `body` (a POST carries it with its length; a GET ignores it) and waits
// for the response to start. False when the request could not be sent or no response came.
bool sendRequest(Handle* request, std::span<const std::uint8_t> body);

// Opens `url` with a GET and waits for the response to start: a handle once the server answered
// (whatever the status), or null when the URL cannot be opened.
Handle* openUrl(Handle* session, std::string_view url, std::uint32_t flags);

// Reads the next bytes of the response body into `buffer`: `count` receives how many, at most
// buffer.size(). Returns true with count 0 at the end of the body. Returns false, with count 0,
// when the transfer failed: a connection that dropped, a body shorter than its declared length,
// a transfer without progress for too long, or a handle that has no response to read.
bool readFile(Handle* handle, std::span<std::uint8_t> buffer, std::size_t& count);

// Closes a handle; null is ignored.
void closeHandle(Handle* handle);

// Owns one handle and closes it when it goes away. Declared parent first, the handles of one call
// close in the reverse order of their opening, also when an error ends the call.
class ScopedHandle {
 public:
  explicit ScopedHandle(Handle* handle) : handle_(handle) {}
  ~ScopedHandle() { closeHandle(handle_); }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  Handle* get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  Handle* handle_;
};

}  // namespace varnok::InternetClient
