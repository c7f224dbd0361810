// HttpRequest.PostInfo and HttpDownload.DownFile beside libcurl used directly with the same
// options, against local HTTP and HTTPS servers on 127.0.0.1. The server is the same for both
// sides, so the ratio shows what the classes add on top of the transfer, or save: the rows of
// 100 calls to one server let our client reuse what it keeps between calls (TLS sessions, and the
// connections that the server keeps open for DownFile), where the peer makes a new connection
// with a new handle for every call.
#include <curl/curl.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bench/BenchSupport.h"
#include "http/HttpDownload.h"
#include "http/HttpRequest.h"
#include "tests/HttpTestServer.h"
#include "tests/InternetTestHooks.h"

namespace {

using namespace varnok::bench;
using varnok::test::HttpTestServer;
using varnok::test::ScratchDirectory;

constexpr std::size_t kAnswerSize = 1 << 10;
constexpr char kForm[] = "name=value&other=42";
constexpr int kCallsPerServer = 100;
constexpr std::uint16_t kTlsPort = 443;  // the only port where PostInfo speaks TLS

enum class Scheme { Plain, Tls };

void putBodies(const HttpTestServer& server) {
  server.putBody("answer", std::vector<std::uint8_t>(kAnswerSize, 'a'));
  server.putBody("download", randomBytes(static_cast<std::size_t>(k1MiB), 0));
  server.putBody("download64k", randomBytes(static_cast<std::size_t>(k64KiB), 1));
}

// One server for every benchmark of this file, started on first use, with a plain and a TLS
// listener; the bodies are "answer" (kAnswerSize bytes), "download" (k1MiB bytes) and
// "download64k" (k64KiB bytes). Both sides trust the tests' certificate authority.
const HttpTestServer& server() {
  static const auto* running = [] {
    auto* started = new HttpTestServer({{HttpTestServer::Kind::Plain}, {HttpTestServer::Kind::Tls}});
    putBodies(*started);
    varnok::internet_test_hooks::trustAuthorityFile(varnok::test::testCertificates().authority);
    return started;
  }();
  return *running;
}

std::string urlOf(const std::string& path, Scheme scheme = Scheme::Plain) {
  const bool tls = scheme == Scheme::Tls;
  return std::string(tls ? "https" : "http") + "://127.0.0.1:" +
         std::to_string(server().port(tls ? 1 : 0)) + path;
}

// A TLS server on port 443 for the time of one benchmark, taking turns with the tests that listen
// there.
struct TlsPortServer {
  varnok::test::FixedPortLock lock;
  HttpTestServer server{{{HttpTestServer::Kind::Tls, kTlsPort}}};
  TlsPortServer() {
    putBodies(server);
    ::server();  // the authority is trusted from here on
  }
};

std::size_t appendTo(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

std::size_t writeTo(char* data, std::size_t size, std::size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<FILE*>(file));
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// A handle with the options the classes' client sets for every request.
Easy newEasy(const std::string& url, const char* agent) {
  Easy easy(curl_easy_init(), &curl_easy_cleanup);
  curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_USERAGENT, agent);
  curl_easy_setopt(easy.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_PROXY, "");
  curl_easy_setopt(easy.get(), CURLOPT_CAINFO, varnok::test::testCertificates().authority.c_str());
  return easy;
}

// `calls` PostInfo calls per iteration, to the plain server or to the TLS one on port 443.
void postInfoCalls(benchmark::State& state, std::int32_t port, int calls) {
  varnok::HttpRequest request;
  const varnok::Text postdat = varnok::Text::fromUtf8(kForm);
  for (auto _ : state) {
    for (int call = 0; call < calls; ++call) {
      varnok::Text srv(u"127.0.0.1");
      std::int32_t callPort = port;
      varnok::Text script(u"/file/answer");
      benchmark::DoNotOptimize(request.PostInfo(srv, callPort, script, postdat));
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * calls);
}

// A handle that posts the form as PostInfo does and appends the answer to `answer`.
Easy newFormPost(const std::string& url, std::string& answer) {
  Easy easy = newEasy(url, "http generic");
  curl_easy_setopt(easy.get(), CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
  curl_easy_setopt(easy.get(), CURLOPT_POST, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{sizeof kForm - 1});
  curl_easy_setopt(easy.get(), CURLOPT_COPYPOSTFIELDS, kForm);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &appendTo);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &answer);
  return easy;
}

void peerPostInfoCalls(benchmark::State& state, const std::string& url, int calls) {
  for (auto _ : state) {
    for (int call = 0; call < calls; ++call) {
      std::string answer;
      Easy easy = newFormPost(url, answer);
      benchmark::DoNotOptimize(curl_easy_perform(easy.get()));
      benchmark::DoNotOptimize(answer);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * calls);
}

void oursPostInfo(benchmark::State& state) { postInfoCalls(state, server().port(), 1); }
void peerPostInfo(benchmark::State& state) { peerPostInfoCalls(state, urlOf("/file/answer"), 1); }

void oursPostInfo100(benchmark::State& state) {
  postInfoCalls(state, server().port(), kCallsPerServer);
}
void peerPostInfo100(benchmark::State& state) {
  peerPostInfoCalls(state, urlOf("/file/answer"), kCallsPerServer);
}

void oursPostInfo100Tls(benchmark::State& state) {
  const TlsPortServer tls;
  postInfoCalls(state, kTlsPort, kCallsPerServer);
}
void peerPostInfo100Tls(benchmark::State& state) {
  const TlsPortServer tls;
  peerPostInfoCalls(state, "https://127.0.0.1/file/answer", kCallsPerServer);
}

// A large answer: PostInfo spools it, reads it back and decodes it piece by piece; the peer keeps
// it in memory as it arrives and decodes it with ICU in one step.
constexpr std::int64_t kLargeAnswerSize = std::int64_t{64} << 20;

std::string largeAnswerPath() { return "/generate?text=1&size=" + std::to_string(kLargeAnswerSize); }

void oursPostInfoLarge(benchmark::State& state) {
  varnok::HttpRequest request;
  const varnok::Text postdat = varnok::Text::fromUtf8(kForm);
  for (auto _ : state) {
    varnok::Text srv(u"127.0.0.1");
    std::int32_t port = server().port();
    varnok::Text script = varnok::Text::fromUtf8(largeAnswerPath());
    benchmark::DoNotOptimize(request.PostInfo(srv, port, script, postdat));
  }
  countBytes(state, kLargeAnswerSize);
}

void peerPostInfoLarge(benchmark::State& state) {
  const std::string url = urlOf(largeAnswerPath());
  for (auto _ : state) {
    std::string answer;
    Easy easy = newFormPost(url, answer);
    benchmark::DoNotOptimize(curl_easy_perform(easy.get()));
    std::u16string text(answer.size(), u'\0');
    std::int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(text.data(), static_cast<std::int32_t>(text.size()), &length, answer.data(),
                         static_cast<std::int32_t>(answer.size()), 0xFFFD, nullptr, &status);
    text.resize(static_cast<std::size_t>(length));
    benchmark::DoNotOptimize(text);
  }
  countBytes(state, kLargeAnswerSize);
}

// `calls` DownFile calls of `size` bytes per iteration; the server keeps its connections open
// when `keep` is set.
void downFileCalls(benchmark::State& state, const std::string& url, int calls, std::int64_t size) {
  ScratchDirectory directory;
  varnok::HttpDownload download;
  const varnok::Text from = varnok::Text::fromUtf8(url);
  const varnok::Text path = varnok::Text::fromUtf8(directory / "saved");
  for (auto _ : state) {
    for (int call = 0; call < calls; ++call) benchmark::DoNotOptimize(download.DownFile(from, path));
  }
  countBytes(state, size * calls);
}

// Fills `directory` with `count` small files of other names, as a download folder holds.
void fillFolder(const ScratchDirectory& directory, int count) {
  for (int file = 0; file < count; ++file) {
    std::FILE* made = std::fopen((directory / ("file" + std::to_string(file))).c_str(), "wb");
    if (made != nullptr) std::fclose(made);
  }
}

// One DownFile of the 1 KiB answer a call, into a folder that holds `others` files besides.
void downFileIntoFolder(benchmark::State& state, int others) {
  ScratchDirectory directory;
  fillFolder(directory, others);
  varnok::HttpDownload download;
  const varnok::Text from = varnok::Text::fromUtf8(urlOf("/file/answer?keep=1"));
  const varnok::Text path = varnok::Text::fromUtf8(directory / "saved");
  for (auto _ : state) benchmark::DoNotOptimize(download.DownFile(from, path));
  countBytes(state, kAnswerSize);
}

void peerDownFileCalls(benchmark::State& state, const std::string& url, int calls,
                       std::int64_t size, int others = 0) {
  ScratchDirectory directory;
  fillFolder(directory, others);
  const std::string path = directory / "saved";
  for (auto _ : state) {
    for (int call = 0; call < calls; ++call) {
      Easy easy = newEasy(url, "HD");
      FILE* file = std::fopen(path.c_str(), "wb");
      curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &writeTo);
      curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, file);
      benchmark::DoNotOptimize(curl_easy_perform(easy.get()));
      std::fclose(file);
    }
  }
  countBytes(state, size * calls);
}

void oursDownFile(benchmark::State& state) {
  downFileCalls(state, urlOf("/file/download"), 1, k1MiB);
}
void peerDownFile(benchmark::State& state) {
  peerDownFileCalls(state, urlOf("/file/download"), 1, k1MiB);
}

constexpr int kFolderFiles = 10000;

void oursDownFileEmptyFolder(benchmark::State& state) { downFileIntoFolder(state, 0); }
void peerDownFileEmptyFolder(benchmark::State& state) {
  peerDownFileCalls(state, urlOf("/file/answer?keep=1"), 1, kAnswerSize);
}
void oursDownFileFullFolder(benchmark::State& state) { downFileIntoFolder(state, kFolderFiles); }
void peerDownFileFullFolder(benchmark::State& state) {
  peerDownFileCalls(state, urlOf("/file/answer?keep=1"), 1, kAnswerSize, kFolderFiles);
}

void oursDownFile100(benchmark::State& state) {
  downFileCalls(state, urlOf("/file/download64k?keep=1"), kCallsPerServer, k64KiB);
}
void peerDownFile100(benchmark::State& state) {
  peerDownFileCalls(state, urlOf("/file/download64k?keep=1"), kCallsPerServer, k64KiB);
}
void oursDownFile100Tls(benchmark::State& state) {
  downFileCalls(state, urlOf("/file/download64k?keep=1", Scheme::Tls), kCallsPerServer, k64KiB);
}
void peerDownFile100Tls(benchmark::State& state) {
  peerDownFileCalls(state, urlOf("/file/download64k?keep=1", Scheme::Tls), kCallsPerServer, k64KiB);
}

[[maybe_unused]] const bool registered = [] {
  registerPair("HttpRequest.PostInfo(1KiB answer):libcurl", oursPostInfo, peerPostInfo, {});
  registerPair("HttpRequest.PostInfo(64MiB answer):libcurl+ICU", oursPostInfoLarge, peerPostInfoLarge, {});
  registerPair("HttpDownload.DownFile(1MiB):libcurl", oursDownFile, peerDownFile, {});
  registerPair("HttpRequest.PostInfo(100 calls to one server):libcurl", oursPostInfo100,
               peerPostInfo100, {});
  registerPair("HttpRequest.PostInfo(100 calls to one server, TLS):libcurl", oursPostInfo100Tls,
               peerPostInfo100Tls, {});
  registerPair("HttpDownload.DownFile(1KiB into an empty folder):libcurl", oursDownFileEmptyFolder,
               peerDownFileEmptyFolder, {});
  registerPair("HttpDownload.DownFile(1KiB into a folder of 10000 files):libcurl",
               oursDownFileFullFolder, peerDownFileFullFolder, {});
  registerPair("HttpDownload.DownFile(100 calls of 64KiB to one server):libcurl", oursDownFile100,
               peerDownFile100, {});
  registerPair("HttpDownload.DownFile(100 calls of 64KiB to one server, TLS):libcurl",
               oursDownFile100Tls, peerDownFile100Tls, {});
  return true;
}();

}  // namespace
