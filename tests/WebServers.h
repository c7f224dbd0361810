// TLS servers beside the tests' own: one that picks HTTP/1.1 whatever the client offers, in this
// process, and Debian's nginx and Apache, each started with a configuration of its own on
// 127.0.0.1 (plain HTTP on port 80, TLS on port 443) and passing every request on to a test
// server. A server that cannot be started throws: the test that wanted it fails.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/HttpTestServer.h"
#include "tests/ScratchDirectory.h"

namespace varnok::test {

struct SslContextDeleter {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using SslContext = std::unique_ptr<SSL_CTX, SslContextDeleter>;

struct SslDeleter {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using Ssl = std::unique_ptr<SSL, SslDeleter>;

inline int listenOnLoopback(int port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 16) != 0) {
    if (listener >= 0) ::close(listener);
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
  }
  return listener;
}

// A connected TCP socket to 127.0.0.1:port, or -1.
inline int connectToLoopback(int port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (socket >= 0 && ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    return socket;
  }
  if (socket >= 0) ::close(socket);
  return -1;
}

// A TLS server on 127.0.0.1 that answers every handshake that offers application protocols
// (ALPN) with "http/1.1", offered or not, as servers do that know no other protocol. Every
// request gets `body` in an HTTP/1.1 answer that closes the connection. Runs on a thread of this
// process until the object goes away.
class FixedAlpnTlsServer {
 public:
  FixedAlpnTlsServer(int port, std::string body)
      : body_(std::move(body)), context_(SSL_CTX_new(TLS_server_method())) {
    const TestCertificates& certificates = testCertificates();
    if (!context_ ||
        SSL_CTX_use_certificate_chain_file(context_.get(), certificates.serverCert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_.get(), certificates.serverKey.c_str(),
                                    SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("cannot set up the TLS server's certificate");
    }
    SSL_CTX_set_alpn_select_cb(context_.get(), &FixedAlpnTlsServer::selectProtocol, this);
    listener_ = listenOnLoopback(port);
    if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    thread_ = std::thread([this] { serve(); });
  }
  ~FixedAlpnTlsServer() {
    ::close(stop_[1]);
    thread_.join();
    ::close(stop_[0]);
    ::close(listener_);
  }
  FixedAlpnTlsServer(const FixedAlpnTlsServer&) = delete;
  FixedAlpnTlsServer& operator=(const FixedAlpnTlsServer&) = delete;

  // What each connection's client offered, oldest first: the protocol names joined by ",", or
  // "none" for a handshake without the offer.
  std::vector<std::string> offers() const {
    std::lock_guard lock(mutex_);
    return offers_;
  }
  // The heads and bodies of the requests that arrived, oldest first.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  static int selectProtocol(SSL*, const unsigned char** out, unsigned char* outLength,
                            const unsigned char* in, unsigned int inLength, void* self) {
    auto& server = *static_cast<FixedAlpnTlsServer*>(self);
    std::string offered;
    for (unsigned int at = 0; at < inLength; at += 1U + in[at]) {
      if (!offered.empty()) offered += ',';
      offered.append(reinterpret_cast<const char*>(in + at + 1), in[at]);
    }
    server.offered_ = offered;
    static constexpr unsigned char kHttp11[] = "http/1.1";
    *out = kHttp11;
    *outLength = sizeof kHttp11 - 1;
    return SSL_TLSEXT_ERR_OK;
  }

  void serve() {
    while (true) {
      pollfd wanted[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(wanted, 2, -1) < 0 || wanted[1].revents != 0) return;
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      const timeval limit{10, 0};
      ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      handle(connection);
      ::close(connection);
    }
  }

  void handle(int connection) {
    offered_ = "none";
    Ssl ssl(SSL_new(context_.get()));
    SSL_set_fd(ssl.get(), connection);
    const bool handshake = SSL_accept(ssl.get()) == 1;
    {
      std::lock_guard lock(mutex_);
      offers_.push_back(offered_);
    }
    if (!handshake) return;
    const std::string request = readRequest(ssl.get());
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
                               "\r\nConnection: close\r\n\r\n" + body_;
    SSL_write(ssl.get(), answer.data(), static_cast<int>(answer.size()));
    SSL_shutdown(ssl.get());
  }

  // The head and the body that its Content-Length announces.
  static std::string readRequest(SSL* ssl) {
    std::string request;
    char buffer[4096];
    std::size_t wanted = std::string::npos;
    while (request.size() < wanted) {
      const int count = SSL_read(ssl, buffer, sizeof buffer);
      if (count <= 0) break;
      request.append(buffer, static_cast<std::size_t>(count));
      const std::size_t headEnd = request.find("\r\n\r\n");
      if (wanted == std::string::npos && headEnd != std::string::npos) {
        wanted = headEnd + 4 + announcedLength(request.substr(0, headEnd));
      }
    }
    return request;
  }

  static std::size_t announcedLength(const std::string& head) {
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t line = lower.find("\r\ncontent-length:");
    return line == std::string::npos ? 0 : std::stoul(head.substr(line + 17));
  }

  std::string body_;
  SslContext context_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::string offered_;  // of the handshake under way, on the server's thread only
  mutable std::mutex mutex_;
  std::vector<std::string> offers_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// Whether a client that allows TLS 1.0, and nothing newer, completes a handshake with the server
// at 127.0.0.1:port: the proof that a server meant to speak only TLS 1.0 really speaks it.
inline bool speaksTls10(int port) {
  SslContext context(SSL_CTX_new(TLS_client_method()));
  if (!context) return false;
  SSL_CTX_set_security_level(context.get(), 0);
  SSL_CTX_set_min_proto_version(context.get(), TLS1_VERSION);
  SSL_CTX_set_max_proto_version(context.get(), TLS1_VERSION);
  SSL_CTX_set_cipher_list(context.get(), "DEFAULT:@SECLEVEL=0");
  const int socket = connectToLoopback(port);
  if (socket < 0) return false;
  Ssl ssl(SSL_new(context.get()));
  SSL_set_fd(ssl.get(), socket);
  const bool spoken = SSL_connect(ssl.get()) == 1 && SSL_version(ssl.get()) == TLS1_VERSION;
  if (spoken) SSL_shutdown(ssl.get());
  ::close(socket);
  return spoken;
}

// Debian's nginx or Apache, in the foreground with a configuration of its own in a scratch
// folder: plain HTTP on 127.0.0.1:80, TLS on 127.0.0.1:443 with the tests' server certificate,
// every request passed on to the plain listener at 127.0.0.1:`backendPort`. Both fixed ports need
// the FixedPortLock.
class SystemWebServer {
 public:
  enum class Program { Nginx, Apache };

  SystemWebServer(Program program, int backendPort) {
    const std::string configuration = root_ / "server.conf";
    std::ofstream(configuration) << (program == Program::Nginx ? nginxConfiguration(backendPort)
                                                               : apacheConfiguration(backendPort));
    start(program == Program::Nginx
              ? std::vector<std::string>{kNginx, "-p", root_.path(), "-c", configuration, "-e",
                                         root_ / "error.log"}
              : std::vector<std::string>{kApache, "-d", root_.path(), "-f", configuration,
                                         "-DFOREGROUND"});
  }
  ~SystemWebServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  SystemWebServer(const SystemWebServer&) = delete;
  SystemWebServer& operator=(const SystemWebServer&) = delete;

 private:
  static constexpr const char* kNginx = "/usr/sbin/nginx";     // Debian package nginx
  static constexpr const char* kApache = "/usr/sbin/apache2";  // Debian package apache2-bin

  std::string nginxConfiguration(int backendPort) const {
    const TestCertificates& certificates = testCertificates();
    const std::string& root = root_.path();
    std::ostringstream text;
    text << "daemon off;\nworker_processes 1;\npid " << root << "/nginx.pid;\n"
         // Run by root, the workers would become nobody, who may not enter the scratch folder.
         << (::geteuid() == 0 ? "user root;\n" : "") << "events { worker_connections 64; }\n"
         << "http {\n  access_log off;\n";
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      text << "  " << kind << "_temp_path " << root << "/" << kind << ";\n";
    }
    text << "  server {\n    listen 127.0.0.1:80;\n    listen 127.0.0.1:443 ssl;\n"
         << "    ssl_certificate " << certificates.serverCert << ";\n"
         << "    ssl_certificate_key " << certificates.serverKey << ";\n"
         << "    location / { proxy_pass http://127.0.0.1:" << backendPort << "; }\n  }\n}\n";
    return text.str();
  }

  std::string apacheConfiguration(int backendPort) const {
    const TestCertificates& certificates = testCertificates();
    const std::string& root = root_.path();
    const std::string modules = "/usr/lib/apache2/modules/";
    std::ostringstream text;
    text << "ServerRoot " << root << "\nDefaultRuntimeDir " << root << "\nPidFile " << root
         << "/apache2.pid\nErrorLog " << root << "/error.log\nMutex file:" << root << " default\n"
         << "ServerName 127.0.0.1\nUser nobody\nGroup #65534\n";
    for (const char* module : {"mpm_event", "authz_core", "ssl", "proxy", "proxy_http"}) {
      text << "LoadModule " << module << "_module " << modules << "mod_" << module << ".so\n";
    }
    text << "Listen 127.0.0.1:80\nListen 127.0.0.1:443\n<VirtualHost 127.0.0.1:443>\n"
         << "  SSLEngine on\n  SSLCertificateFile " << certificates.serverCert << "\n"
         << "  SSLCertificateKeyFile " << certificates.serverKey << "\n</VirtualHost>\n"
         << "ProxyPass / http://127.0.0.1:" << backendPort << "/\n";
    return text.str();
  }

  void start(const std::vector<std::string>& arguments) {
    if (::access(arguments[0].c_str(), X_OK) != 0) {
      throw std::runtime_error(arguments[0] + " is missing (scripts/packages.txt installs it)");
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start " + arguments[0]);
    }
    waitUntilListening(arguments[0]);
  }

  // Both ports accept connections; a server that ended, or that does not listen within 30
  // seconds, fails with its error log.
  void waitUntilListening(const std::string& program) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error(program + " ended at its start: " + errorLog());
      }
      if (acceptsOn(80) && acceptsOn(443)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The constructor fails, so no destructor will end the server: it ends here.
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    throw std::runtime_error(program + " does not listen on 127.0.0.1:80 and :443: " + errorLog());
  }

  static bool acceptsOn(int port) {
    const int socket = connectToLoopback(port);
    if (socket < 0) return false;
    ::close(socket);
    return true;
  }

  std::string errorLog() const {
    std::ifstream log(root_ / "error.log");
    return std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
  }

  ScratchDirectory root_;
  pid_t pid_ = -1;
};

}  // namespace varnok::test
