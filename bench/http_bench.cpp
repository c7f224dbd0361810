// HttpRequest.PostInfo and HttpDownload.DownFile beside libcurl used directly with the same
// options, both against one local HTTP server on 127.0.0.1. The server is the same for both
// sides, so the ratio shows what the classes add on top of the transfer.
#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bench/BenchSupport.h"
#include "http/HttpDownload.h"
#include "http/HttpRequest.h"
#include "tests/HttpTestServer.h"

namespace {

using namespace varnok::bench;
using varnok::test::HttpTestServer;
using varnok::test::ScratchDirectory;

constexpr std::size_t kAnswerSize = 1 << 10;
constexpr char kForm[] = "name=value&other=42";

// One server for every benchmark of this file, started on first use; the bodies are
// "answer" (kAnswerSize bytes) and "download" (k1MiB bytes).
const HttpTestServer& server() {
  static const auto* running = [] {
    auto* started = new HttpTestServer({{HttpTestServer::Kind::Plain}});
    started->putBody("answer", std::vector<std::uint8_t>(kAnswerSize, 'a'));
    started->putBody("download", randomBytes(static_cast<std::size_t>(k1MiB), 0));
    return started;
  }();
  return *running;
}

std::string urlOf(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(server().port()) + path;
}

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
  return easy;
}

void oursPostInfo(benchmark::State& state) {
  varnok::HttpRequest request;
  const varnok::Text postdat = varnok::Text::fromUtf8(kForm);
  for (auto _ : state) {
    varnok::Text srv(u"127.0.0.1");
    std::int32_t port = server().port();
    varnok::Text script(u"/file/answer");
    benchmark::DoNotOptimize(request.PostInfo(srv, port, script, postdat));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void peerPostInfo(benchmark::State& state) {
  const std::string url = urlOf("/file/answer");
  for (auto _ : state) {
    Easy easy = newEasy(url, "http generic");
    std::string answer;
    curl_easy_setopt(easy.get(), CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
    curl_easy_setopt(easy.get(), CURLOPT_POST, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{sizeof kForm - 1});
    curl_easy_setopt(easy.get(), CURLOPT_COPYPOSTFIELDS, kForm);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &appendTo);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &answer);
    benchmark::DoNotOptimize(curl_easy_perform(easy.get()));
    benchmark::DoNotOptimize(answer);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void oursDownFile(benchmark::State& state) {
  ScratchDirectory directory;
  varnok::HttpDownload download;
  const varnok::Text url = varnok::Text::fromUtf8(urlOf("/file/download"));
  const varnok::Text path = varnok::Text::fromUtf8(directory / "saved");
  for (auto _ : state) benchmark::DoNotOptimize(download.DownFile(url, path));
  countBytes(state, k1MiB);
}

void peerDownFile(benchmark::State& state) {
  ScratchDirectory directory;
  const std::string url = urlOf("/file/download");
  const std::string path = directory / "saved";
  for (auto _ : state) {
    Easy easy = newEasy(url, "HD");
    FILE* file = std::fopen(path.c_str(), "wb");
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &writeTo);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, file);
    benchmark::DoNotOptimize(curl_easy_perform(easy.get()));
    std::fclose(file);
  }
  countBytes(state, k1MiB);
}

[[maybe_unused]] const bool registered = [] {
  registerPair("HttpRequest.PostInfo(1KiB answer):libcurl", oursPostInfo, peerPostInfo, {});
  registerPair("HttpDownload.DownFile(1MiB):libcurl", oursDownFile, peerDownFile, {});
  return true;
}();

}  // namespace
