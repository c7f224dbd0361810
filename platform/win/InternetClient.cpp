// The internet client is the platform's own, WinINet: every call maps to one WinINet call, and
// redirects, time-outs, proxies, certificate checks and caching are WinINet's defaults. A handle
// also counts the body bytes read, because WinINet reports a connection that closed before the
// declared Content-Length like the end of the body: readFile reports that as the failed transfer
// it is.
#include "platform/InternetClient.h"

#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <string>

namespace varnok::InternetClient {

struct Handle {
  explicit Handle(HINTERNET handle) : internet(handle) {}
  HINTERNET internet;
  bool lengthKnown = false;                // the response's headers were asked for the length
  std::optional<std::uint64_t> declared;   // its Content-Length, when it has one
  std::uint64_t received = 0;              // body bytes read so far
};

namespace {

HINTERNET native(Handle* handle) { return handle != nullptr ? handle->internet : nullptr; }
Handle* wrapped(HINTERNET handle) { return handle != nullptr ? new Handle(handle) : nullptr; }

std::optional<std::uint64_t> declaredLength(HINTERNET response) {
  char text[32] = {};
  DWORD size = sizeof text - 1;
  if (!HttpQueryInfoA(response, HTTP_QUERY_CONTENT_LENGTH, text, &size, nullptr)) {
    return std::nullopt;
  }
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(text, text + size, length);
  if (error != std::errc() || end != text + size) return std::nullopt;
  return length;
}

// A zero-terminated copy, ending at the first zero byte as any C string does.
std::string terminated(std::string_view text) {
  return std::string(text.substr(0, std::min(text.find('\0'), text.size())));
}

}  // namespace

Handle* openSession(std::string_view agent, AccessType access) {
  const DWORD accessType =
      access == AccessType::Direct ? INTERNET_OPEN_TYPE_DIRECT : INTERNET_OPEN_TYPE_PRECONFIG;
  return wrapped(InternetOpenA(terminated(agent).c_str(), accessType, nullptr, nullptr, 0));
}

Handle* connect(Handle* session, std::string_view server, std::uint16_t port) {
  const std::string name = terminated(server);
  if (name.empty()) return nullptr;
  return wrapped(InternetConnectA(native(session), name.c_str(), port, nullptr, nullptr,
                                  INTERNET_SERVICE_HTTP, 0, 0));
}

Handle* openRequest(Handle* connection, std::string_view verb, std::string_view object,
                    std::string_view version, std::uint32_t flags) {
  return wrapped(HttpOpenRequestA(native(connection), terminated(verb).c_str(),
                                  terminated(object).c_str(), terminated(version).c_str(),
                                  nullptr, nullptr, flags, 0));
}

bool addRequestHeaders(Handle* request, std::string_view headers) {
  return HttpAddRequestHeadersA(native(request), headers.data(),
                                static_cast<DWORD>(headers.size()),
                                HTTP_ADDREQ_FLAG_REPLACE | HTTP_ADDREQ_FLAG_ADD) != FALSE;
}

bool sendRequest(Handle* request, std::span<const std::uint8_t> body) {
  // The platform takes a mutable pointer for the body but only reads it.
  void* data = const_cast<std::uint8_t*>(body.data());
  return HttpSendRequestA(native(request), nullptr, 0, body.empty() ? nullptr : data,
                          static_cast<DWORD>(body.size())) != FALSE;
}

Handle* openUrl(Handle* session, std::string_view url, std::uint32_t flags) {
  return wrapped(InternetOpenUrlA(native(session), terminated(url).c_str(), nullptr, 0, flags, 0));
}

bool readFile(Handle* handle, std::span<std::uint8_t> buffer, std::size_t& count) {
  count = 0;
  if (handle == nullptr) return false;
  if (!handle->lengthKnown) {
    handle->declared = declaredLength(handle->internet);
    handle->lengthKnown = true;
  }
  DWORD read = 0;
  const DWORD wanted = static_cast<DWORD>(
      std::min<std::size_t>(buffer.size(), std::numeric_limits<DWORD>::max()));
  if (!InternetReadFile(handle->internet, buffer.data(), wanted, &read)) return false;
  // The end of the data before the declared length: the connection dropped.
  if (read == 0 && handle->declared && handle->received < *handle->declared) return false;
  handle->received += read;
  count = read;
  return true;
}

void closeHandle(Handle* handle) {
  if (handle == nullptr) return;
  InternetCloseHandle(handle->internet);
  delete handle;
}

}  // namespace varnok::InternetClient
