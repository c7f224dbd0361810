// The internet client over libcurl. Every transfer runs on a multi handle of its own, driven from
// the caller's thread: sendRequest and openUrl drive it until the response starts, readFile until
// the next bytes of the body arrive. The body callback keeps what libcurl delivers up to a bound
// and pauses the transfer beyond it until the caller has read it, so memory stays bounded whatever
// the size of the body.
//
// What the transfers of one process share, as the platform's own client does: the DNS cache and
// the TLS sessions, in one libcurl share handle guarded by a lock per kind of data, and the multi
// handles of finished transfers, each with the trust store it loaded and the connection that the
// server kept open, if any, for the next request to the same origin. Nothing of a single request
// or response changes by it: libcurl takes a kept connection only for a request that matches it
// (scheme, host, port, proxy and TLS settings) and only while it is still alive, and an HTTP/1.0
// request always gets a new connection of its own.
//
// All of that belongs to one process. A fork child starts with a copy of it, and with the parent's
// connections, TLS sessions and libcurl handles in that copy: sending on such a connection would
// mix the two processes' requests and answers on it, and closing it properly (a TLS close) would
// end it for the parent too. So the child never touches the copy: it closes its own descriptors of
// the kept connections right at the fork, lets everything else of the copy go without a call into
// libcurl, and starts an empty shared state of its own. A process made by a raw clone, which runs
// no fork handlers, is told apart by its process identity and does the same, except that it leaves
// the descriptors open, since it cannot know that they still are the copied connections.
#include "platform/InternetClient.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <charconv>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ProcessIdentity.h"

namespace varnok::InternetClient {

struct Handle {
  virtual ~Handle() = default;
};

namespace {

constexpr long kMaxRedirects = 10;
constexpr long kDefaultTimeoutSeconds = 60;
// A transfer whose speed stays below this floor for the stall time fails: a server that trickles
// a few bytes a second never holds a call for long. Far below the slowest links still in use
// (satellite data at 2.4 kbit/s brings 300 bytes a second), far above a trickle.
constexpr long kMinimumBytesPerSecond = 100;
// What the head of one response, with the trailers after a chunked body, may hold in all: libcurl
// limits the head alone to this size, and the trailers would otherwise come without end.
constexpr std::size_t kMaxHeaderBytes = std::size_t{300} * 1024;
constexpr int kPollMilliseconds = 1000;
// libcurl's receive buffer: a large body arrives in fewer reads and deliveries.
constexpr long kReceiveBufferSize = 64L * 1024;
// Body bytes held for the caller before the transfer pauses: two deliveries of libcurl.
constexpr std::size_t kMaxPendingBytes = 2 * kReceiveBufferSize;
// Idle connections kept for reuse, and how long one may wait for its next request.
constexpr std::size_t kMaxIdleChannels = 8;
constexpr std::chrono::seconds kMaxIdleTime{30};

// What the tests may change through the hooks at the end of this file; never reachable from a
// library header, a setting or the environment.
struct TestOverrides {
  std::mutex mutex;
  std::string authorityFile;
  long connectTimeout = kDefaultTimeoutSeconds;
  long stallTimeout = kDefaultTimeoutSeconds;
};

TestOverrides& testOverrides() {
  static TestOverrides overrides;
  return overrides;
}

// libcurl writes every TLS connection's secrets to the file that SSLKEYLOGFILE names, when the
// process has that variable: anyone who can read that file, or who planted a link where it
// points, could read every exchange. Called on each TLS context before its handshake, after
// libcurl set its own key log callback, this takes that callback away again, so no connection's
// secrets are ever written.
CURLcode switchOffKeyLog(CURL* /*easy*/, void* context, void* /*data*/) {
  SSL_CTX_set_keylog_callback(static_cast<SSL_CTX*>(context), nullptr);
  return CURLE_OK;
}

void initializeCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A multi handle with the easy handle that runs on it. The multi handle holds the connection
// that a finished transfer left open.
class Channel {
 public:
  Channel() : easy_(curl_easy_init()), multi_(curl_multi_init()) {
    // One kept connection per channel: a later connection to another origin closes it.
    if (multi_) curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, 1L);
  }
  explicit operator bool() const { return multi_ && easy_; }
  CURLM* multi() const { return multi_.get(); }
  CURL* easy() const { return easy_.get(); }

 private:
  struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
  };
  struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
  };
  // The multi handle goes first and closes its connection; the easy one is on no multi handle then.
  std::unique_ptr<CURL, EasyDeleter> easy_;
  std::unique_ptr<CURLM, MultiDeleter> multi_;
};

// What the transfers of the process share: the share handle with the DNS cache and the TLS
// sessions, and the channels of finished transfers, most recently used last, each with the origin
// of the connection it keeps open (empty when it keeps none). Created on first use in each process
// and kept until the process ends, so that no transfer outlives it.
class SharedState {
 public:
  // The state of this process; made anew in a copy of the process (see the top of this file).
  static SharedState& instance() {
    static const bool handlerInPlace = pthread_atfork(nullptr, nullptr, &afterForkInChild) == 0;
    (void)handlerInPlace;
    const std::uint64_t process = ProcessIdentity::current();
    SharedState* state = current_.load(std::memory_order_acquire);
    while (state == nullptr || state->process_ != process) {
      auto* fresh = new SharedState(process);
      if (current_.compare_exchange_strong(state, fresh, std::memory_order_acq_rel)) return *fresh;
      delete fresh;  // another thread of this process made one first: `state` holds it now
    }
    return *state;
  }
  ~SharedState() { curl_share_cleanup(share_); }  // only ever for one that no transfer used
  SharedState(const SharedState&) = delete;
  SharedState& operator=(const SharedState&) = delete;

  std::uint64_t process() const { return process_; }

  CURLSH* share() const { return share_; }

  // The idle channel whose connection goes to `origin`, else one that keeps no connection, else
  // the one idle for the longest time, else a new channel.
  std::unique_ptr<Channel> take(const std::string& origin) {
    std::unique_ptr<Channel> found;
    std::vector<std::unique_ptr<Channel>> expired;
    {
      std::lock_guard lock(idleMutex_);
      expired = removeExpired();
      auto match = std::find_if(idle_.rbegin(), idle_.rend(),
                                [&](const Idle& idle) { return idle.origin == origin; });
      if (match == idle_.rend()) {
        match = std::find_if(idle_.rbegin(), idle_.rend(),
                             [](const Idle& idle) { return idle.origin.empty(); });
      }
      if (match == idle_.rend() && !idle_.empty()) match = std::prev(idle_.rend());
      if (match != idle_.rend()) found = removeIdle(std::next(match).base());
    }
    return found ? std::move(found) : std::make_unique<Channel>();
  }

  // Keeps the channel of a finished transfer, with the origin of the connection it keeps open
  // (empty for none) and that connection's socket; beyond the bound, the channel idle for the
  // longest time is closed.
  void giveBack(std::unique_ptr<Channel> channel, std::string origin, curl_socket_t socket) {
    std::vector<std::unique_ptr<Channel>> closed;
    std::lock_guard lock(idleMutex_);
    closed = removeExpired();
    if (idle_.size() == kMaxIdleChannels) closed.push_back(removeIdle(idle_.begin()));
    idle_.push_back({std::move(channel), std::move(origin), socket, Clock::now()});
    noteKeptSocket(socket, true);
  }

  // Runs `inside` while holding every lock of the shared state (for the tests).
  void whileHoldingLocks(const std::function<void()>& inside) {
    std::lock_guard idle(idleMutex_);
    for (std::mutex& lock : locks_) lock.lock();
    inside();
    for (std::mutex& lock : locks_) lock.unlock();
  }

  void closeIdle() {
    std::vector<Idle> closed;
    std::lock_guard lock(idleMutex_);
    closed.swap(idle_);
    for (const Idle& idle : closed) noteKeptSocket(idle.socket, false);
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Idle {
    std::unique_ptr<Channel> channel;
    std::string origin;
    curl_socket_t socket;  // of the kept connection; CURL_SOCKET_BAD when it keeps none
    Clock::time_point since;
  };

  explicit SharedState(std::uint64_t process) : process_(process), share_(curl_share_init()) {
    if (!share_) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &SharedState::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &SharedState::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  // Takes the channel at `at` out of the idle list; the caller closes it, or uses it.
  std::unique_ptr<Channel> removeIdle(std::vector<Idle>::iterator at) {
    noteKeptSocket(at->socket, false);
    std::unique_ptr<Channel> channel = std::move(at->channel);
    idle_.erase(at);
    return channel;
  }

  // Idle channels past their time, taken out of the list; the caller closes them.
  std::vector<std::unique_ptr<Channel>> removeExpired() {
    std::vector<std::unique_ptr<Channel>> expired;
    const Clock::time_point limit = Clock::now() - kMaxIdleTime;
    while (!idle_.empty() && idle_.front().since < limit) expired.push_back(removeIdle(idle_.begin()));
    return expired;
  }

  std::mutex& lockFor(curl_lock_data data) {
    return locks_[static_cast<std::size_t>(data) % locks_.size()];
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<SharedState*>(self)->lockFor(data).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<SharedState*>(self)->lockFor(data).unlock();
  }

  // The copied state stays as it is, never used again, its locks never taken (a thread that does
  // not exist in the child may hold one). The child's descriptors of the kept connections are
  // closed right at the fork, before anything else in the child can open a descriptor that takes
  // one of their numbers; a connection stays open for the parent as long as it holds it. The test
  // settings are kept, with a lock of their own.
  static void afterForkInChild() {
    for (std::atomic<int>& entry : keptSockets_) {
      const int kept = entry.exchange(0, std::memory_order_relaxed);
      if (kept != 0) ::close(kept - 1);
    }
    new (&testOverrides().mutex) std::mutex();
  }

  // The sockets of the kept connections of this process's state, readable without its lock: an
  // entry is set when its channel goes into the idle list and cleared when it leaves it, both
  // under the lock and while the connection is open.
  void noteKeptSocket(curl_socket_t socket, bool kept) {
    if (socket == CURL_SOCKET_BAD) return;
    for (std::atomic<int>& entry : keptSockets_) {
      int expected = kept ? 0 : socket + 1;
      if (entry.compare_exchange_strong(expected, kept ? socket + 1 : 0, std::memory_order_relaxed)) return;
    }
  }

  // Each entry a socket + 1, or 0 for none.
  static inline std::array<std::atomic<int>, kMaxIdleChannels> keptSockets_{};
  static inline std::atomic<SharedState*> current_{nullptr};
  const std::uint64_t process_;
  CURLSH* share_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  std::mutex idleMutex_;
  std::vector<Idle> idle_;
};

// The status code of a response's status line ("HTTP/1.1 301 Moved"), or 0 when the line has
// none that reads as a number.
int statusCode(std::string_view statusLine) {
  const std::size_t space = statusLine.find(' ');
  if (space == std::string_view::npos) return 0;
  const std::string_view rest = statusLine.substr(space + 1);
  int code = 0;
  const std::from_chars_result parsed = std::from_chars(rest.data(), rest.data() + rest.size(), code);
  return parsed.ec == std::errc() ? code : 0;
}

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Takes the value of a Content-Length line into `length`, the length of the response so far:
// false when it is not a list of decimal numbers below 2^63 that all agree with each other and
// with `length`. Such a response has no length that a recipient may trust (RFC 9110, 8.6).
bool agreeingLength(std::string_view value, std::optional<std::uint64_t>& length) {
  constexpr std::uint64_t kLargest = std::numeric_limits<std::int64_t>::max();
  while (true) {
    const std::size_t comma = value.find(',');
    const std::string_view element = trimmed(value.substr(0, comma));
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(element.data(), element.data() + element.size(), number);
    const bool wellFormed = !element.empty() && error == std::errc() &&
                            end == element.data() + element.size() && number <= kLargest;
    if (!wellFormed || (length && *length != number)) return false;
    length = number;
    if (comma == std::string_view::npos) return true;
    value.remove_prefix(comma + 1);
  }
}

std::string asciiLower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// A string handed over as a zero-terminated string ends at its first zero byte.
std::string_view untilZero(std::string_view text) {
  return text.substr(0, std::min(text.find('\0'), text.size()));
}

// Bytes that never stand in a URL as they are: controls, space, DEL and everything above ASCII.
std::string escapeUnsafeBytes(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7F) {
      escaped += '%';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 0x0F];
    } else {
      escaped += static_cast<char>(c);
    }
  }
  return escaped;
}

// RFC 6761: names under "invalid" never resolve, so they are refused without a look-up.
bool isReservedInvalidName(std::string_view host) {
  std::string name = asciiLower(host);
  if (!name.empty() && name.back() == '.') name.pop_back();
  constexpr std::string_view kTld = "invalid";
  return name == kTld || (name.size() > kTld.size() && name.ends_with(kTld) &&
                          name[name.size() - kTld.size() - 1] == '.');
}

// A URL taken apart by libcurl's parser.
class ParsedUrl {
 public:
  // Parses `url`, resolved against `base` when that is not empty.
  ParsedUrl(std::string_view base, std::string_view url) : handle_(curl_url()) {
    if (!handle_) return;
    if (!base.empty() && curl_url_set(handle_.get(), CURLUPART_URL, std::string(base).c_str(), 0)) {
      return;
    }
    valid_ = curl_url_set(handle_.get(), CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK;
  }

  bool valid() const { return valid_; }
  std::string scheme() const { return part(CURLUPART_SCHEME); }
  std::string host() const { return part(CURLUPART_HOST); }
  std::string url() const { return part(CURLUPART_URL); }
  // Scheme, host and port: what a kept connection must match.
  std::string origin() const {
    return asciiLower(scheme()) + "://" + asciiLower(host()) + ":" + part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  }
  bool isWebUrl() const {
    const std::string lower = asciiLower(scheme());
    return valid_ && (lower == "http" || lower == "https");
  }

 private:
  struct Deleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
  };

  std::string part(CURLUPart which, unsigned int flags = 0) const {
    char* value = nullptr;
    if (!valid_ || curl_url_get(handle_.get(), which, &value, flags) != CURLUE_OK) return {};
    std::string copy(value);
    curl_free(value);
    return copy;
  }

  std::unique_ptr<CURLU, Deleter> handle_;
  bool valid_ = false;
};

// A redirect may go to http or https, never from https down to http, and never to a name that
// cannot resolve.
bool redirectAllowed(std::string_view currentUrl, std::string_view location) {
  const ParsedUrl from("", currentUrl);
  const ParsedUrl to(currentUrl, escapeUnsafeBytes(location));
  if (!to.isWebUrl()) return false;
  if (asciiLower(from.scheme()) == "https" && asciiLower(to.scheme()) == "http") return false;
  return !isReservedInvalidName(to.host());
}

struct Session final : Handle {
  Session(std::string_view agentName, AccessType accessType)
      : agent(untilZero(agentName)), access(accessType) {}
  std::string agent;
  AccessType access;
};

struct Connection final : Handle {
  Connection(const Session& owner, std::string_view serverName, std::uint16_t serverPort)
      : session(owner), server(untilZero(serverName)), port(serverPort) {}
  const Session& session;
  std::string server;
  std::uint16_t port;
};

enum class Method : std::uint8_t { Get, Post };

// One request and its response, from the first byte sent to the last byte read.
class Transfer final : public Handle {
 public:
  // `url` as parsed once by the caller, which hands over its host and origin with it.
  Transfer(const Session& session, const ParsedUrl& url, Method method, long httpVersion)
      : session_(session), url_(url.url()), host_(url.host()), origin_(url.origin()),
        method_(method), httpVersion_(httpVersion) {}

  // The channel goes back for the next transfer, with the origin of its connection when the
  // transfer ended well and the connection stays open. A transfer stopped before its end loses its
  // connection as it leaves the multi handle.
  //
  // In a copy of the process the channel is the other process's too: it is let go untouched.
  ~Transfer() override {
    if (channel_ && !inCopiedProcess()) {
      const curl_socket_t socket = done_ && result_ == CURLE_OK ? keptSocket() : CURL_SOCKET_BAD;
      std::string origin = socket != CURL_SOCKET_BAD ? effectiveOrigin() : std::string();
      curl_multi_remove_handle(multi_, easy_);
      SharedState::instance().giveBack(std::move(channel_), std::move(origin), socket);
    } else if (channel_) {
      [[maybe_unused]] const auto* const untouched = channel_.release();
    }
    curl_slist_free_all(headerList_);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  bool addHeaders(std::string_view headers) {
    if (started_) return false;
    std::vector<std::pair<std::string, std::string>> lines;
    while (!headers.empty()) {
      const std::size_t end = headers.find("\r\n");
      const std::string_view line = headers.substr(0, end);
      headers.remove_prefix(end == std::string_view::npos ? headers.size() : end + 2);
      if (line.empty()) continue;
      const std::size_t colon = line.find(':');
      if (colon == 0 || colon == std::string_view::npos ||
          line.substr(0, colon).find_first_of(" \t") != std::string_view::npos) {
        return false;
      }
      lines.emplace_back(asciiLower(line.substr(0, colon)), std::string(line));
    }
    for (auto& [name, line] : lines) replaceOrAddHeader(name, std::move(line));
    return true;
  }

  // Sends the request and drives it until the body starts or the transfer ends.
  bool start(std::span<const std::uint8_t> body) {
    if (started_) return false;
    started_ = true;
    if (isReservedInvalidName(host_) || !takeChannel(origin_) ||
        !configure(body)) {
      finish(CURLE_COULDNT_RESOLVE_HOST);
      return false;
    }
    while (!done_ && !bodyStarted_) pump();
    return !done_ || result_ == CURLE_OK;
  }

  bool read(std::span<std::uint8_t> buffer, std::size_t& count) {
    count = 0;
    if (!started_) return false;
    while (true) {
      if (pendingOffset_ < pending_.size()) {
        count = std::min(buffer.size(), pending_.size() - pendingOffset_);
        std::memcpy(buffer.data(), pending_.data() + pendingOffset_, count);
        pendingOffset_ += count;
        return true;
      }
      if (done_) return result_ == CURLE_OK;
      // A transfer that a copy of the process inherited half-way fails there as a dropped
      // connection does: the rest of its answer is the other process's.
      if (inCopiedProcess()) return false;
      if (paused_) {
        paused_ = false;
        curl_easy_pause(easy_, CURLPAUSE_CONT);
        continue;
      }
      pump();
    }
  }

 private:
  void replaceOrAddHeader(const std::string& name, std::string line) {
    for (auto& [existing, existingLine] : headers_) {
      if (existing == name) {
        existingLine = std::move(line);
        return;
      }
    }
    headers_.emplace_back(name, std::move(line));
  }

  // The channel of an earlier transfer, best one that kept a connection to `origin` open.
  bool takeChannel(const std::string& origin) {
    SharedState& shared = SharedState::instance();
    process_ = shared.process();
    channel_ = shared.take(origin + accessKey());
    if (!*channel_) {
      channel_.reset();
      return false;
    }
    easy_ = channel_->easy();
    multi_ = channel_->multi();
    curl_easy_reset(easy_);
    return true;
  }

  // Proxied and direct connections are kept apart.
  std::string accessKey() const { return session_.access == AccessType::Direct ? " direct" : " preconfig"; }

  // The socket of the connection that stays open after the transfer, or CURL_SOCKET_BAD.
  curl_socket_t keptSocket() const {
    curl_socket_t socket = CURL_SOCKET_BAD;
    return curl_easy_getinfo(easy_, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK ? socket : CURL_SOCKET_BAD;
  }

  bool inCopiedProcess() const { return ProcessIdentity::current() != process_; }

  // The origin of the last request of the transfer, after any redirect.
  std::string effectiveOrigin() const {
    char* last = nullptr;
    curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &last);
    return ParsedUrl("", last ? last : "").origin() + accessKey();
  }

  bool configure(std::span<const std::uint8_t> body) {
    // libcurl sends with MSG_NOSIGNAL here, so it need not ignore SIGPIPE around every call.
    bool ok = setOption(CURLOPT_SHARE, SharedState::instance().share()) &&
              setOption(CURLOPT_NOSIGNAL, 1L) && setOption(CURLOPT_URL, url_.c_str()) &&
              setOption(CURLOPT_USERAGENT, session_.agent.c_str()) &&
              setOption(CURLOPT_HTTP_VERSION, httpVersion_) &&
              setOption(CURLOPT_PROTOCOLS_STR, "http,https") &&
              setOption(CURLOPT_REDIR_PROTOCOLS_STR, "http,https") &&
              setOption(CURLOPT_FOLLOWLOCATION, 1L) &&
              setOption(CURLOPT_MAXREDIRS, kMaxRedirects) &&
              setOption(CURLOPT_SSL_VERIFYPEER, 1L) && setOption(CURLOPT_SSL_VERIFYHOST, 2L) &&
              // The trust store is the system's bundle file alone (the certificate directory holds
              // the same authorities), which the multi handle keeps loaded between transfers.
              setOption(CURLOPT_CAPATH, static_cast<const char*>(nullptr)) &&
              // libcurl over another TLS library refuses this option, and no transfer runs.
              setOption(CURLOPT_SSL_CTX_FUNCTION, &switchOffKeyLog) &&
              setOption(CURLOPT_BUFFERSIZE, kReceiveBufferSize) &&
              setOption(CURLOPT_WRITEFUNCTION, &Transfer::onBody) &&
              setOption(CURLOPT_WRITEDATA, this) &&
              setOption(CURLOPT_HEADERFUNCTION, &Transfer::onHeader) &&
              setOption(CURLOPT_HEADERDATA, this) && configureTimeouts() && configureBody(body) &&
              configureHeaders();
    if (ok && session_.access == AccessType::Direct) ok = setOption(CURLOPT_PROXY, "");
    // An HTTP/1.0 request does not ask to keep its connection: it gets a new one and ends it.
    // Its TLS handshake offers no application protocol: libcurl would offer "http/1.0", which
    // servers that know only "http/1.1" answer with that one, and a protocol that was not offered
    // ends the handshake. Without the offer every server speaks HTTP/1.x as usual.
    if (ok && httpVersion_ == CURL_HTTP_VERSION_1_0) {
      ok = setOption(CURLOPT_FRESH_CONNECT, 1L) && setOption(CURLOPT_FORBID_REUSE, 1L) &&
           setOption(CURLOPT_SSL_ENABLE_ALPN, 0L);
    }
    return ok && curl_multi_add_handle(multi_, easy_) == CURLM_OK;
  }

  bool configureTimeouts() {
    TestOverrides& overrides = testOverrides();
    std::lock_guard lock(overrides.mutex);
    // Below the floor for the stall time (without progress, or trickling), the transfer fails.
    bool ok = setOption(CURLOPT_CONNECTTIMEOUT, overrides.connectTimeout) &&
              setOption(CURLOPT_LOW_SPEED_LIMIT, kMinimumBytesPerSecond) &&
              setOption(CURLOPT_LOW_SPEED_TIME, overrides.stallTimeout);
    if (ok && !overrides.authorityFile.empty()) {
      ok = setOption(CURLOPT_CAINFO, overrides.authorityFile.c_str());
    }
    return ok;
  }

  bool configureBody(std::span<const std::uint8_t> body) {
    if (method_ == Method::Get) return setOption(CURLOPT_HTTPGET, 1L);
    return setOption(CURLOPT_POST, 1L) &&
           setOption(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) &&
           setOption(CURLOPT_COPYPOSTFIELDS, reinterpret_cast<const char*>(body.data()));
  }

  // The caller's lines, and no Accept or Expect line of libcurl's own unless the caller set one.
  bool configureHeaders() {
    std::vector<std::string> lines;
    for (const char* name : {"accept", "expect"}) {
      const bool callerSetIt = std::any_of(headers_.begin(), headers_.end(),
                                           [&](const auto& header) { return header.first == name; });
      if (!callerSetIt) lines.push_back(name == std::string_view("accept") ? "Accept:" : "Expect:");
    }
    for (const auto& header : headers_) lines.push_back(header.second);
    for (const std::string& line : lines) {
      curl_slist* appended = curl_slist_append(headerList_, line.c_str());
      if (!appended) return false;
      headerList_ = appended;
    }
    return setOption(CURLOPT_HTTPHEADER, headerList_);
  }

  template <typename Value>
  bool setOption(CURLoption option, Value value) {
    return curl_easy_setopt(easy_, option, value) == CURLE_OK;
  }

  // One round of work: lets libcurl move the transfer on, and waits for the network when it has
  // nothing to hand over yet.
  void pump() {
    int running = 0;
    if (curl_multi_perform(multi_, &running) != CURLM_OK) {
      finish(CURLE_RECV_ERROR);
      return;
    }
    collectResult();
    if (done_ || pendingOffset_ < pending_.size() || paused_) return;
    curl_multi_poll(multi_, nullptr, 0, kPollMilliseconds, nullptr);
  }

  void collectResult() {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg == CURLMSG_DONE) finish(message->data.result);
    }
  }

  void finish(CURLcode result) {
    done_ = true;
    result_ = result;
  }

  // Keeps the delivery for the caller, or pauses the transfer when the bytes not yet read would
  // grow past the bound; libcurl delivers the same bytes again once the transfer goes on.
  static std::size_t onBody(char* data, std::size_t, std::size_t size, void* self) {
    auto& transfer = *static_cast<Transfer*>(self);
    std::vector<std::uint8_t>& pending = transfer.pending_;
    if (transfer.pendingOffset_ == pending.size()) {
      pending.clear();
      transfer.pendingOffset_ = 0;
    }
    if (!pending.empty() && pending.size() - transfer.pendingOffset_ + size > kMaxPendingBytes) {
      transfer.paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (transfer.pendingOffset_ != 0) {
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(transfer.pendingOffset_));
      transfer.pendingOffset_ = 0;
    }
    pending.insert(pending.end(), data, data + size);
    transfer.bodyStarted_ = true;
    return size;
  }

  // Follows the status of each response and refuses what ends the transfer with an error: a
  // redirect that must not be followed, a length that is not well formed or that another length
  // of the same response contradicts, and a head or trailers past their bound.
  static std::size_t onHeader(char* data, std::size_t, std::size_t size, void* self) {
    auto& transfer = *static_cast<Transfer*>(self);
    const std::string_view line(data, size);
    if (line.starts_with("HTTP/")) {
      transfer.status_ = statusCode(line);
      transfer.headerBytes_ = 0;
      transfer.contentLength_.reset();
    }
    transfer.headerBytes_ += size;
    if (transfer.headerBytes_ > kMaxHeaderBytes) return 0;
    if (asciiLower(line.substr(0, 15)) == "content-length:") {
      if (!agreeingLength(line.substr(15), transfer.contentLength_)) return 0;
    } else if (transfer.status_ >= 300 && transfer.status_ < 400 &&
               asciiLower(line.substr(0, 9)) == "location:") {
      std::string_view location = line.substr(9);
      location.remove_prefix(std::min(location.find_first_not_of(" \t"), location.size()));
      location = location.substr(0, location.find_last_not_of(" \t\r\n") + 1);
      char* current = nullptr;
      curl_easy_getinfo(transfer.easy_, CURLINFO_EFFECTIVE_URL, &current);
      if (!redirectAllowed(current ? current : "", location)) return 0;
    }
    return size;
  }

  const Session& session_;
  std::string url_;
  std::string host_;
  std::string origin_;  // scheme, host and port, as ParsedUrl::origin gives them
  Method method_;
  long httpVersion_;
  std::vector<std::pair<std::string, std::string>> headers_;  // lower-case name, whole line
  std::unique_ptr<Channel> channel_;
  std::uint64_t process_ = 0;  // the ProcessIdentity of the process that took the channel
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* headerList_ = nullptr;
  bool started_ = false;
  bool bodyStarted_ = false;
  bool paused_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  int status_ = 0;
  std::size_t headerBytes_ = 0;                 // of the response being read, trailers included
  std::optional<std::uint64_t> contentLength_;  // of the response being read
  std::vector<std::uint8_t> pending_;
  std::size_t pendingOffset_ = 0;
};

std::optional<long> httpVersionOf(std::string_view version) {
  if (version == "HTTP/1.0") return CURL_HTTP_VERSION_1_0;
  if (version.empty() || version == "HTTP/1.1") return CURL_HTTP_VERSION_1_1;
  return std::nullopt;
}

std::optional<Method> methodOf(std::string_view verb) {
  if (verb == "GET") return Method::Get;
  if (verb == "POST") return Method::Post;
  return std::nullopt;
}

std::string requestUrl(const Connection& connection, std::string_view object, bool secure) {
  // An IPv6 address goes into brackets, unless the caller wrote it with them already.
  const bool literalIpv6 =
      connection.server.find(':') != std::string::npos && !connection.server.starts_with('[');
  std::string url = secure ? "https://" : "http://";
  url += literalIpv6 ? "[" + connection.server + "]" : connection.server;
  url += ":" + std::to_string(connection.port);
  if (!object.starts_with('/')) url += '/';
  url += escapeUnsafeBytes(object);
  return url;
}

}  // namespace

Handle* openSession(std::string_view agent, AccessType access) {
  initializeCurlOnce();
  return new Session(agent, access);
}

Handle* connect(Handle* session, std::string_view server, std::uint16_t port) {
  auto* owner = dynamic_cast<Session*>(session);
  if (!owner || untilZero(server).empty()) return nullptr;
  return new Connection(*owner, server, port);
}

Handle* openRequest(Handle* connection, std::string_view verb, std::string_view object,
                    std::string_view version, std::uint32_t flags) {
  auto* owner = dynamic_cast<Connection*>(connection);
  const auto method = methodOf(untilZero(verb));
  const auto httpVersion = httpVersionOf(untilZero(version));
  if (!owner || !method || !httpVersion) return nullptr;
  const ParsedUrl url("", requestUrl(*owner, untilZero(object), (flags & kFlagSecure) != 0));
  if (!url.isWebUrl()) return nullptr;
  return new Transfer(owner->session, url, *method, *httpVersion);
}

bool addRequestHeaders(Handle* request, std::string_view headers) {
  auto* transfer = dynamic_cast<Transfer*>(request);
  return transfer && transfer->addHeaders(untilZero(headers));
}

bool sendRequest(Handle* request, std::span<const std::uint8_t> body) {
  auto* transfer = dynamic_cast<Transfer*>(request);
  return transfer && transfer->start(body);
}

Handle* openUrl(Handle* session, std::string_view url, std::uint32_t) {
  auto* owner = dynamic_cast<Session*>(session);
  const ParsedUrl parsed("", escapeUnsafeBytes(untilZero(url)));
  if (!owner || !parsed.isWebUrl()) return nullptr;
  auto transfer = std::make_unique<Transfer>(*owner, parsed, Method::Get, CURL_HTTP_VERSION_1_1);
  if (!transfer->start({})) return nullptr;
  return transfer.release();
}

bool readFile(Handle* handle, std::span<std::uint8_t> buffer, std::size_t& count) {
  count = 0;
  auto* transfer = dynamic_cast<Transfer*>(handle);
  return transfer && transfer->read(buffer, count);
}

void closeHandle(Handle* handle) { delete handle; }

}  // namespace varnok::InternetClient

// Hooks for the tests only. No library header declares them; the tests declare them in a header
// of their own. They let a test trust its own certificate authority (in place of the system's
// trust store) and shorten the time-outs.
namespace varnok::internet_test_hooks {

void trustAuthorityFile(const std::string& path) {
  auto& overrides = InternetClient::testOverrides();
  std::lock_guard lock(overrides.mutex);
  overrides.authorityFile = path;
}

void closeIdleConnections() { InternetClient::SharedState::instance().closeIdle(); }

void whileHoldingSharedLocks(const std::function<void()>& inside) {
  InternetClient::SharedState::instance().whileHoldingLocks(inside);
}

void setTimeouts(long connectSeconds, long stallSeconds) {
  auto& overrides = InternetClient::testOverrides();
  std::lock_guard lock(overrides.mutex);
  overrides.connectTimeout = connectSeconds;
  overrides.stallTimeout = stallSeconds;
}

}  // namespace varnok::internet_test_hooks
