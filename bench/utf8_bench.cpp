// UTF8 and HttpRequest.UrlEncode beside ICU's UTF-8 string conversions and libcurl's escaping.
// libcurl keeps "-._~" unescaped, so only its speed compares, not its output.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <unicode/ustring.h>

#include <random>
#include <string>
#include <vector>

#include "encodings/UTF8.h"
#include "http/HttpRequest.h"

namespace {

enum class Script { Ascii, Cjk, Mixed };

// A text whose UTF-16 storage takes `bytes` bytes.
std::u16string sampleText(Script script, std::size_t bytes) {
  static constexpr char16_t kMixed[] = u"Name=caf\u00e9 au lait & \u4e2d\u6587-\u00fcber_42.~";
  std::mt19937 random(3);
  std::u16string text(bytes / 2, u' ');
  for (char16_t& unit : text) {
    switch (script) {
      case Script::Ascii: unit = static_cast<char16_t>(0x20 + random() % 0x5F); break;
      case Script::Cjk: unit = static_cast<char16_t>(0x4E00 + random() % 0x5000); break;
      case Script::Mixed: unit = kMixed[random() % (std::size(kMixed) - 1)]; break;
    }
  }
  return text;
}

std::string utf8Of(const std::u16string& text) {
  const varnok::Text packed = varnok::UTF8().EncodeUTF8(varnok::Text(text));
  const std::vector<std::uint8_t> bytes = packed.storageBytes();
  return {bytes.begin(), bytes.end()};
}

std::int64_t sizeArg(const benchmark::State& state) { return state.range(0); }

void BM_EncodeUTF8(benchmark::State& state, Script script) {
  const varnok::Text text(sampleText(script, static_cast<std::size_t>(sizeArg(state))));
  varnok::UTF8 converter;
  for (auto _ : state) benchmark::DoNotOptimize(converter.EncodeUTF8(text));
  state.SetBytesProcessed(state.iterations() * sizeArg(state));
}

void BM_IcuStrToUTF8WithSub(benchmark::State& state, Script script) {
  const std::u16string text = sampleText(script, static_cast<std::size_t>(sizeArg(state)));
  for (auto _ : state) {
    std::string out(3 * text.size() + 1, '\0');
    std::int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<std::int32_t>(out.size()), &length, text.data(),
                       static_cast<std::int32_t>(text.size()), 0xFFFD, nullptr, &status);
    out.resize(static_cast<std::size_t>(length));
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * sizeArg(state));
}

// The UTF-8 input of the decoders: the encoding of a text of the given script, cut to `bytes`.
std::string sampleUtf8(Script script, std::size_t bytes) {
  std::string utf8 = utf8Of(sampleText(script, bytes));
  utf8.resize(bytes);  // a cut last character is fine: both sides replace it alike
  return utf8;
}

void BM_Decode(benchmark::State& state, Script script) {
  const std::string utf8 = sampleUtf8(script, static_cast<std::size_t>(sizeArg(state)));
  const varnok::ByteArray bytes(std::vector<std::uint8_t>(utf8.begin(), utf8.end()));
  varnok::UTF8 converter;
  for (auto _ : state) benchmark::DoNotOptimize(converter.Decode(bytes));
  state.SetBytesProcessed(state.iterations() * sizeArg(state));
}

void BM_IcuStrFromUTF8WithSub(benchmark::State& state, Script script) {
  const std::string utf8 = sampleUtf8(script, static_cast<std::size_t>(sizeArg(state)));
  for (auto _ : state) {
    std::u16string out(2 * utf8.size(), u'\0');
    std::int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(out.data(), static_cast<std::int32_t>(out.size()), &length, utf8.data(),
                         static_cast<std::int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
    out.resize(static_cast<std::size_t>(length));
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * sizeArg(state));
}

void BM_UrlEncode(benchmark::State& state) {
  const varnok::Text text(sampleText(Script::Mixed, static_cast<std::size_t>(sizeArg(state))));
  varnok::HttpRequest request;
  for (auto _ : state) benchmark::DoNotOptimize(request.UrlEncode(text));
  state.SetBytesProcessed(state.iterations() * sizeArg(state));
}

void BM_CurlEasyEscape(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(sizeArg(state));
  const std::string utf8 = utf8Of(sampleText(Script::Mixed, size));
  CURL* curl = curl_easy_init();
  for (auto _ : state) {
    char* escaped = curl_easy_escape(curl, utf8.data(), static_cast<int>(utf8.size()));
    benchmark::DoNotOptimize(escaped);
    curl_free(escaped);
  }
  curl_easy_cleanup(curl);
  state.SetBytesProcessed(state.iterations() * sizeArg(state));
}

constexpr std::int64_t k1KiB = 1 << 10;
constexpr std::int64_t k64KiB = 64 << 10;

}  // namespace

BENCHMARK_CAPTURE(BM_EncodeUTF8, ascii, Script::Ascii)->Arg(k1KiB)->Arg(k64KiB);
BENCHMARK_CAPTURE(BM_IcuStrToUTF8WithSub, ascii, Script::Ascii)->Arg(k1KiB)->Arg(k64KiB);
BENCHMARK_CAPTURE(BM_EncodeUTF8, cjk, Script::Cjk)->Arg(k1KiB)->Arg(k64KiB);
BENCHMARK_CAPTURE(BM_IcuStrToUTF8WithSub, cjk, Script::Cjk)->Arg(k1KiB)->Arg(k64KiB);
BENCHMARK_CAPTURE(BM_Decode, ascii, Script::Ascii)->Arg(k1KiB)->Arg(k64KiB);
BENCHMARK_CAPTURE(BM_IcuStrFromUTF8WithSub, ascii, Script::Ascii)->Arg(k1KiB)->Arg(k64KiB);
BENCHMARK_CAPTURE(BM_Decode, cjk, Script::Cjk)->Arg(k1KiB)->Arg(k64KiB);
BENCHMARK_CAPTURE(BM_IcuStrFromUTF8WithSub, cjk, Script::Cjk)->Arg(k1KiB)->Arg(k64KiB);
BENCHMARK(BM_UrlEncode)->Arg(k1KiB)->Arg(k64KiB);
BENCHMARK(BM_CurlEasyEscape)->Arg(k1KiB)->Arg(k64KiB);
