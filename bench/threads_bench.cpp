// Calls from many threads at once, as a service's thread pool makes them: 1, 2 and 4 threads, each
// with objects of its own, call one member in a loop. Google Benchmark reports the time of one call
// of the whole group (the wall time over all threads' calls), so calls per second per thread at N
// threads are 1 / (N * time); bench/compare sets each row beside its one-thread row. The threads
// share nothing but the library itself, GetIniS's file (one file, as a service's settings are)
// and PostInfo's server (one thread of its own per caller), so a ratio well below 1 on idle
// cores shows state that every call writes. There is no peer: the rows measure the library
// against itself.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/BenchSupport.h"
#include "des/DES.h"
#include "encodings/Base64.h"
#include "encodings/UTF8.h"
#include "http/HttpRequest.h"
#include "settings/INIUtil.h"
#include "tests/ScratchDirectory.h"

namespace {

using namespace varnok::bench;

constexpr int kMaxThreads = 4;

// Bytes of ASCII and two-byte letters (Latin-1 and Cyrillic), `size` in all.
std::vector<std::uint8_t> utf8Letters(std::size_t size, std::size_t seed) {
  std::vector<std::uint8_t> bytes;
  for (const std::uint8_t r : randomBytes(size, seed)) {
    if (bytes.size() + 2 > size || r < 0x80) {
      bytes.push_back(static_cast<std::uint8_t>(0x61 + r % 26));
    } else {
      bytes.insert(bytes.end(), {static_cast<std::uint8_t>(r < 0xC0 ? 0xC3 : 0xD0),
                                 static_cast<std::uint8_t>(0x80 + r % 0x40)});
    }
    if (bytes.size() == size) break;
  }
  bytes.resize(size, 0x61);
  return bytes;
}

varnok::ByteArray byteArrayOf(std::size_t size, std::size_t seed) {
  return varnok::ByteArray(randomBytes(size, seed));
}

varnok::Text textOf(std::size_t size, std::size_t seed) {
  const std::vector<std::uint8_t> bytes = utf8Letters(size, seed);
  return varnok::UTF8().Decode(varnok::ByteArray(bytes));
}

varnok::Text asciiTextOf(std::size_t size, std::size_t seed) {
  std::u16string units;
  for (const std::uint8_t r : randomBytes(size, seed)) units += static_cast<char16_t>(0x20 + r % 0x5F);
  return varnok::Text(units);
}

// Each thread's own inputs and object, and the loop of calls.
template <typename Input, typename Object, typename Make, typename Call>
void callFromEveryThread(benchmark::State& state, std::size_t size, Make make, Call call) {
  Cycle<Input> inputs(size, make);
  Object object;
  for (auto _ : state) benchmark::DoNotOptimize(call(object, inputs.next()));
}

void base64(benchmark::State& state) {
  callFromEveryThread<varnok::ByteArray, varnok::Base64>(
      state, k1KiB, byteArrayOf,
      [](varnok::Base64& codec, const varnok::ByteArray& bytes) { return codec.EncodeBase64Byte(bytes); });
}

void decode(benchmark::State& state) {
  callFromEveryThread<varnok::ByteArray, varnok::UTF8>(
      state, k1KiB, [](std::size_t size, std::size_t seed) { return varnok::ByteArray(utf8Letters(size, seed)); },
      [](varnok::UTF8& converter, const varnok::ByteArray& bytes) { return converter.Decode(bytes); });
}

void urlEncode(benchmark::State& state) {
  callFromEveryThread<varnok::Text, varnok::HttpRequest>(
      state, k1KiB, textOf,
      [](varnok::HttpRequest& request, const varnok::Text& text) { return request.UrlEncode(text); });
}

void desEncode(benchmark::State& state) {
  const varnok::Text key(u"Secret");
  callFromEveryThread<varnok::Text, varnok::DES>(
      state, k64B, asciiTextOf,
      [&key](varnok::DES& des, const varnok::Text& text) { return des.EncodeString(text, key); });
}

// A settings file of ten keys in one section, made once for every thread and removed at exit.
struct TenKeys {
  varnok::test::ScratchDirectory directory;
  std::string path = directory.path() + "/settings.ini";
  TenKeys() {
    std::ofstream out(path, std::ios::binary);
    out << "[Section]\r\n";
    for (int key = 0; key < 10; ++key) out << "Key" << key << "=value of key " << key << "\r\n";
  }
};

void getIniS(benchmark::State& state) {
  static const TenKeys file;
  varnok::INIUtil ini;
  ini.put_iniFileName(varnok::Text::fromUtf8(file.path));
  const varnok::Text section(u"Section"), key(u"Key9"), fallback(u"default");
  for (auto _ : state) benchmark::DoNotOptimize(ini.GetIniS(section, key, fallback));
}

// A plain HTTP/1.0 server on 127.0.0.1 for every thread, started on first use: one thread per
// caller thread accepts, reads a request (its head and a body of Content-Length bytes), answers
// 1 KiB and closes. The tests' server answers from one Python process, which the callers of
// more than one thread would wait on, not on the library.
class AnsweringServer {
 public:
  AnsweringServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("the benchmark's HTTP server cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    for (int i = 0; i < kMaxThreads; ++i) std::thread([this] { acceptCalls(); }).detach();
  }
  std::int32_t port() const { return port_; }

 private:
  void acceptCalls() const {
    for (;;) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      answer(connection);
      ::close(connection);
    }
  }

  static void answer(int connection) {
    std::string request;
    char buffer[4096];
    std::size_t headEnd = std::string::npos;
    std::size_t wanted = 0;
    while (headEnd == std::string::npos || request.size() < headEnd + 4 + wanted) {
      const ssize_t got = ::read(connection, buffer, sizeof buffer);
      if (got <= 0) return;
      request.append(buffer, static_cast<std::size_t>(got));
      if (headEnd == std::string::npos && (headEnd = request.find("\r\n\r\n")) != std::string::npos) {
        const std::size_t field = request.find("Content-Length: ");
        if (field != std::string::npos && field < headEnd) wanted = std::stoul(request.substr(field + 16));
      }
    }
    static const std::string kAnswer = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1024\r\n\r\n" +
                                       std::string(1024, 'a');
    for (std::size_t sent = 0; sent < kAnswer.size();) {
      const ssize_t put = ::write(connection, kAnswer.data() + sent, kAnswer.size() - sent);
      if (put <= 0) return;
      sent += static_cast<std::size_t>(put);
    }
  }

  int listener_ = -1;
  std::int32_t port_ = 0;
};

void postInfo(benchmark::State& state) {
  static const AnsweringServer server;
  const std::int32_t port = server.port();
  varnok::HttpRequest request;
  const varnok::Text postdat = varnok::Text::fromUtf8("name=value&other=42");
  for (auto _ : state) {
    varnok::Text srv(u"127.0.0.1");
    std::int32_t callPort = port;
    varnok::Text script(u"/file/answer");
    benchmark::DoNotOptimize(request.PostInfo(srv, callPort, script, postdat));
  }
}

void registerThreads(const std::string& row, void (*body)(benchmark::State&)) {
  benchmark::internal::Benchmark* registered =
      benchmark::RegisterBenchmark((row + "/ours").c_str(), body);
  for (int threads = 1; threads <= kMaxThreads; threads *= 2) registered->Threads(threads);
  registered->UseRealTime();
}

[[maybe_unused]] const bool registered = [] {
  registerThreads("Threads:INIUtil.GetIniS(10 keys)", getIniS);
  registerThreads("Threads:DES.EncodeString(64 B)", desEncode);
  registerThreads("Threads:UTF8.Decode(1 KiB)", decode);
  registerThreads("Threads:Base64.EncodeBase64Byte(1 KiB)", base64);
  registerThreads("Threads:HttpRequest.UrlEncode(1 KiB)", urlEncode);
  registerThreads("Threads:HttpRequest.PostInfo(1 KiB answer)", postInfo);
  return true;
}();

}  // namespace
