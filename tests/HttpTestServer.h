// Real HTTP and HTTPS servers on 127.0.0.1 for the tests and benchmarks, with a certificate
// authority made by the tests, and the checks that every network call must pass (no descriptor
// left open, no file left behind).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/HttpBodies.h"
#include "tests/ScratchDirectory.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef VARNOK_TEST_DATA_DIR
#error "VARNOK_TEST_DATA_DIR must name the tests' data directory"
#endif

extern char** environ;

namespace varnok::test {

namespace fs = std::filesystem;

inline std::vector<std::uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Names of the entries of `directory`, sorted.
inline std::vector<std::string> entriesOf(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline std::size_t openDescriptorCount() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// `when` as openssl's commands read a time: YYYYMMDDHHMMSSZ.
inline std::string utcTime(std::time_t when) {
  std::tm parts{};
  ::gmtime_r(&when, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &parts);
  return text;
}

// Runs a command through the shell; throws when it fails.
inline void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Certificates made once per process with the openssl command: an authority, a server
// certificate it signed for 127.0.0.1, one it signed for another name, one for 127.0.0.1 that
// expired yesterday, and a self-signed one.
struct TestCertificates {
  std::string authority;
  std::string serverCert, serverKey;
  std::string otherNameCert, otherNameKey;
  std::string selfSignedCert, selfSignedKey;
  std::string expiredCert, expiredKey;
};

inline const TestCertificates& testCertificates() {
  static ScratchDirectory directory;
  static const TestCertificates certificates = [] {
    const std::string dir = directory.path();
    const std::string newKey = " -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 ";
    const std::string quiet = " >/dev/null 2>&1";
    run("openssl req -x509" + newKey + "-keyout " + dir + "/ca.key -out " + dir +
        "/ca.crt -days 2 -subj '/CN=varnok test authority'"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign" + quiet);
    // A key, a request and the extensions of a server certificate for `altName`.
    auto request = [&](const std::string& name, const std::string& altName) {
      std::ofstream(dir + "/" + name + ".ext")
          << "subjectAltName=" << altName << "\nbasicConstraints=CA:FALSE\n"
          << "extendedKeyUsage=serverAuth\n";
      run("openssl req" + newKey + "-keyout " + dir + "/" + name + ".key -out " + dir + "/" +
          name + ".csr -subj /CN=" + name + quiet);
    };
    auto issue = [&](const std::string& name, const std::string& altName) {
      request(name, altName);
      run("openssl x509 -req -in " + dir + "/" + name + ".csr -CA " + dir + "/ca.crt -CAkey " +
          dir + "/ca.key -CAcreateserial -days 2 -out " + dir + "/" + name + ".crt -extfile " +
          dir + "/" + name + ".ext" + quiet);
    };
    issue("server", "IP:127.0.0.1");
    issue("othername", "DNS:other.example");
    // Valid from two days to one day before it was made. "openssl x509" takes only a number of days
    // from now (newer versions refuse a negative one); "openssl ca" takes both dates.
    request("expired", "IP:127.0.0.1");
    std::ofstream(dir + "/expired.cnf")
        << "[ca]\ndefault_ca=expired\n[expired]\ndatabase=" << dir << "/expired.index\n"
        << "new_certs_dir=" << dir << "\nserial=" << dir << "/expired.srl\ndefault_md=sha256\n"
        << "policy=anything\nunique_subject=no\n[anything]\ncommonName=supplied\n";
    std::ofstream(dir + "/expired.index").flush();
    std::ofstream(dir + "/expired.srl") << "1000\n";
    const std::time_t now = std::time(nullptr);
    run("openssl ca -batch -notext -config " + dir + "/expired.cnf -cert " + dir + "/ca.crt -keyfile " +
        dir + "/ca.key -in " + dir + "/expired.csr -out " + dir + "/expired.crt -startdate " +
        utcTime(now - 2 * 86400) + " -enddate " + utcTime(now - 86400) + " -extfile " + dir +
        "/expired.ext" + quiet);
    run("openssl req -x509" + newKey + "-keyout " + dir + "/self.key -out " + dir +
        "/self.crt -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1" + quiet);
    return TestCertificates{dir + "/ca.crt",        dir + "/server.crt", dir + "/server.key",
                            dir + "/othername.crt", dir + "/othername.key", dir + "/self.crt",
                            dir + "/self.key",     dir + "/expired.crt",   dir + "/expired.key"};
  }();
  return certificates;
}

// One server process with any number of listeners; it ends when the object goes away, or with
// the test process, since it serves only while its standard input stays open.
class HttpTestServer {
 public:
  // PlainIpv6 listens on ::1, every other kind on 127.0.0.1; TlsVersion10 speaks TLS 1.0 alone.
  // Some tests give their server one listener of each kind, in this order.
  enum class Kind { Plain, Tls, TlsOtherName, TlsSelfSigned, TlsExpired, TlsVersion10, PlainIpv6 };
  struct Listener {
    Kind kind;
    int port = 0;  // 0: any free port
  };

  explicit HttpTestServer(const std::vector<Listener>& listeners) {
    std::vector<std::string> arguments = {pythonPath(),
                                          VARNOK_TEST_DATA_DIR "/http_test_server.py", root_.path()};
    for (const Listener& listener : listeners) arguments.push_back(specOf(listener));
    start(arguments);
  }
  ~HttpTestServer() {
    ::close(input_);
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  int port(std::size_t listener = 0) const { return ports_.at(listener); }

  // Makes /file/NAME answer with `bytes`.
  void putBody(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    writeBytes(root_ / ("bodies/" + name), bytes);
  }

  void forgetRequests() const {
    for (const std::string& name : entriesOf(root_ / "requests")) {
      fs::remove(root_ / ("requests/" + name));
    }
  }

  // Every request received so far, head and body as they arrived, oldest first.
  std::vector<std::string> requests() const {
    std::vector<std::string> all;
    for (const std::string& name : entriesOf(root_ / "requests")) {
      if (!name.ends_with(".req")) continue;
      const auto bytes = readBytes(root_ / ("requests/" + name));
      all.emplace_back(bytes.begin(), bytes.end());
    }
    return all;
  }

 private:
  static std::string pythonPath() {
    return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  }

  static std::string specOf(const Listener& listener) {
    const std::string port = std::to_string(listener.port);
    const bool plain = listener.kind == Kind::Plain || listener.kind == Kind::PlainIpv6;
    const TestCertificates* certificates = plain ? nullptr : &testCertificates();
    switch (listener.kind) {
      case Kind::Plain: return "plain:" + port;
      case Kind::PlainIpv6: return "plain6:" + port;
      case Kind::Tls:
        return "tls:" + port + ":" + certificates->serverCert + ":" + certificates->serverKey;
      case Kind::TlsOtherName:
        return "tls:" + port + ":" + certificates->otherNameCert + ":" + certificates->otherNameKey;
      case Kind::TlsSelfSigned:
        return "tls:" + port + ":" + certificates->selfSignedCert + ":" +
               certificates->selfSignedKey;
      case Kind::TlsExpired:
        return "tls:" + port + ":" + certificates->expiredCert + ":" + certificates->expiredKey;
      case Kind::TlsVersion10:
        return "tls10:" + port + ":" + certificates->serverCert + ":" + certificates->serverKey;
    }
    return {};
  }

  void start(const std::vector<std::string>& arguments) {
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const int spawned = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    input_ = input[1];
    const std::string line = spawned == 0 ? readLine(output[0]) : "";
    ::close(output[0]);
    if (!line.starts_with("ports ")) throw std::runtime_error("test server did not start");
    std::size_t position = 6;
    while (position < line.size()) {
      std::size_t used = 0;
      ports_.push_back(std::stoi(line.substr(position), &used));
      position += used + 1;
    }
  }

  static std::string readLine(int descriptor) {
    std::string line;
    char c = 0;
    pollfd wanted{descriptor, POLLIN, 0};
    while (::poll(&wanted, 1, 30000) == 1 && ::read(descriptor, &c, 1) == 1 && c != '\n') {
      line += c;
    }
    return line;
  }

  ScratchDirectory root_;
  pid_t pid_ = -1;
  int input_ = -1;
  std::vector<int> ports_;
};

// Held by every test that listens on a fixed port (80, 443, ...), so that test processes running
// side by side take turns. The lock is a name in the abstract namespace of Unix sockets, which
// belongs to the network namespace as the ports do: test runs in different chroots or /tmp
// folders on one machine share the ports, and so take turns too. Only one socket can hold the
// name; the system lets go of it when its process ends, however it ends. The file lock that test
// programs took before, /tmp/varnok-test-fixed-ports.lock, is taken first, so that this program
// also takes turns with those still running on the machine.
class FixedPortLock {
 public:
  FixedPortLock()
      : file_(::open("/tmp/varnok-test-fixed-ports.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)),
        descriptor_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (file_ < 0 || ::flock(file_, LOCK_EX) != 0) {
      if (file_ >= 0) ::close(file_);
      if (descriptor_ >= 0) ::close(descriptor_);
      throw std::runtime_error("cannot take the fixed-port lock file");
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    constexpr char kName[] = "varnok-test-fixed-ports";
    std::memcpy(address.sun_path + 1, kName, sizeof kName - 1);  // sun_path[0] stays 0: abstract
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + sizeof kName);
    bool held = false;
    while (descriptor_ >= 0 && !held) {
      held = ::bind(descriptor_, reinterpret_cast<const sockaddr*>(&address), length) == 0;
      if (!held && errno != EADDRINUSE) break;
      if (!held) ::usleep(20000);
    }
    if (!held) {
      if (descriptor_ >= 0) ::close(descriptor_);
      ::close(file_);
      throw std::runtime_error("cannot take the fixed-port lock");
    }
  }
  ~FixedPortLock() {
    ::close(descriptor_);
    ::close(file_);
  }
  FixedPortLock(const FixedPortLock&) = delete;
  FixedPortLock& operator=(const FixedPortLock&) = delete;

 private:
  int file_;
  int descriptor_;
};

// Removes the proxy settings of the environment, which a test sets only on purpose.
inline void clearProxyEnvironment() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    ::unsetenv(name);
  }
}


// A path on the test server that redirects `hops` times with status `code` before it reaches
// `target`.
inline std::string redirectChain(const std::string& target, int hops, int code = 302) {
  std::string url = target;
  for (int i = 0; i < hops; ++i) {
    std::string escaped;
    for (unsigned char c : url) {
      if (std::isalnum(c) || c == '/' || c == '.' || c == '-') {
        escaped += static_cast<char>(c);
      } else {
        static constexpr char kHex[] = "0123456789ABCDEF";
        escaped += {'%', kHex[c >> 4], kHex[c & 15]};
      }
    }
    url = "/redirect?code=" + std::to_string(code) + "&to=" + escaped;
  }
  return url;
}

// A port on 127.0.0.1 where nothing listens: bound once and closed again.
inline int closedPort() {
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

}  // namespace varnok::test
