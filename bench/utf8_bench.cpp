// UTF8 and HttpRequest.UrlEncode beside ICU's UTF-8 string conversions and libcurl's escaping.
// Sizes count the input's bytes: the UTF-16 storage of a text, or the UTF-8 bytes decoded.
// libcurl keeps "-._~" unescaped, so only its speed compares, not its output.
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "encodings/UTF8.h"
#include "http/HttpRequest.h"

#ifdef VARNOK_BENCH_PEERS
#include <curl/curl.h>
#include <unicode/ustring.h>
#endif

namespace {

using namespace varnok::bench;

// Letters of one script (Ascii; two-byte Latin1, Greek, Cyrillic; Cjk), form values (Mixed:
// mostly ASCII with a few accented and CJK letters), or runs of one to eight letters of one script
// each (Scripts): ASCII, two-byte letters (Latin-1, Greek, Cyrillic), CJK and, now and then, a
// letter outside the BMP (a surrogate pair).
enum class Script { Ascii, Cjk, Latin1, Greek, Cyrillic, Mixed, Scripts };

// The letters of one script: the `count` code points from `first` on.
struct LetterRange {
  char16_t first;
  char16_t count;
};

// The letters the scripts are drawn from: printable ASCII; the accented letters of Latin-1
// (U+00C0 to U+00FF, where U+00D7 and U+00F7 are signs, drawn rarely enough to keep), the small
// Greek letters U+03B1 to U+03C9 and Cyrillic U+0410 to U+044F, two UTF-8 bytes each; CJK
// ideographs.
constexpr LetterRange kAsciiLetters{0x20, 0x5F};
constexpr LetterRange kTwoByteLetters{0xC0, 0x3C0};
constexpr LetterRange kLatin1Letters{0xC0, 0x40};
constexpr LetterRange kGreekLetters{0x3B1, 0x19};
constexpr LetterRange kCyrillicLetters{0x410, 0x40};
constexpr LetterRange kCjkLetters{0x4E00, 0x5000};

char16_t letterOf(LetterRange range, std::mt19937& random) {
  return static_cast<char16_t>(range.first + random() % range.count);
}

char16_t scriptLetter(unsigned kind, std::mt19937& random) {
  switch (kind) {
    case 0: return letterOf(kAsciiLetters, random);
    case 1: return letterOf(kTwoByteLetters, random);
    default: return letterOf(kCjkLetters, random);
  }
}

// The letters of a text of one script only.
LetterRange lettersOf(Script script) {
  switch (script) {
    case Script::Ascii: return kAsciiLetters;
    case Script::Latin1: return kLatin1Letters;
    case Script::Greek: return kGreekLetters;
    case Script::Cyrillic: return kCyrillicLetters;
    default: return kCjkLetters;
  }
}

// Runs of letters of one script each, `units` code units in all.
void fillScripts(std::u16string& text, std::mt19937& random) {
  for (std::size_t i = 0; i < text.size();) {
    const auto pick = static_cast<unsigned>(random() % 20);
    // 10 of 20 runs ASCII, 5 two-byte, 4 CJK, 1 a pair outside the BMP.
    if (pick == 19 && i + 2 <= text.size()) {
      const auto letter = static_cast<char32_t>(0x1F300 + random() % 0x300);
      text[i++] = static_cast<char16_t>(0xD800 + ((letter - 0x10000) >> 10));
      text[i++] = static_cast<char16_t>(0xDC00 + ((letter - 0x10000) & 0x3FF));
      continue;
    }
    const unsigned kind = pick < 10 ? 0 : pick < 15 ? 1 : 2;
    for (std::size_t run = 1 + random() % 8; run > 0 && i < text.size(); --run) {
      text[i++] = scriptLetter(kind, random);
    }
  }
}

// A text whose UTF-16 storage takes `bytes` bytes.
std::u16string sampleText(Script script, std::size_t bytes, std::size_t seed) {
  static constexpr char16_t kMixed[] = u"Name=caf\u00e9 au lait & \u4e2d\u6587-\u00fcber_42.~";
  std::mt19937 random(static_cast<std::uint32_t>(seed * 31 + bytes));
  std::u16string text(bytes / 2, u' ');
  if (script == Script::Scripts) {
    fillScripts(text, random);
    return text;
  }
  for (char16_t& unit : text) {
    unit = script == Script::Mixed ? kMixed[random() % (std::size(kMixed) - 1)]
                                   : letterOf(lettersOf(script), random);
  }
  return text;
}

// UTF-8 of a well-formed text (pairs whole), such as every sample text.
std::string utf8Of(const std::u16string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < text.size()) {
      const char32_t letter = 0x10000 + ((unit - 0xD800u) << 10) + (text[++i] - 0xDC00u);
      out += static_cast<char>(0xF0 | letter >> 18);
      out += static_cast<char>(0x80 | ((letter >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((letter >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (letter & 0x3F));
    } else if (unit < 0x80) {
      out += static_cast<char>(unit);
    } else if (unit < 0x800) {
      out += static_cast<char>(0xC0 | unit >> 6);
      out += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | unit >> 12);
      out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
  return out;
}

#ifdef VARNOK_BENCH_PEERS
std::string icuToUtf8(const std::u16string& text) {
  std::string out(3 * text.size() + 1, '\0');
  std::int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<std::int32_t>(out.size()), &length, text.data(),
                     static_cast<std::int32_t>(text.size()), 0xFFFD, nullptr, &status);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::u16string icuFromUtf8(const std::string& utf8) {
  std::u16string out(2 * utf8.size(), u'\0');
  std::int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<std::int32_t>(out.size()), &length, utf8.data(),
                       static_cast<std::int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
  out.resize(static_cast<std::size_t>(length));
  return out;
}
#endif

// The UTF-8 input of the decoders: the encoding of a text of the given script, cut to `bytes`
// (a cut last character is fine: both sides replace it alike). Every script takes at least one
// byte a unit, so a text of `bytes` units is long enough.
std::string sampleUtf8(Script script, std::size_t bytes, std::size_t seed) {
  std::string utf8 = utf8Of(sampleText(script, 2 * bytes, seed));
  utf8.resize(bytes);
  return utf8;
}

std::size_t storageBytes(const varnok::Text& text) { return text.byteLength(); }
std::size_t storageBytes(const varnok::ByteArray& bytes) { return bytes.elements().size(); }
template <typename Input>
std::size_t storageBytes(const Input& input) { return input.size() * sizeof(input[0]); }

template <typename Input, typename Make, typename Call>
void run(benchmark::State& state, Make make, Call call) {
  Cycle<Input> inputs(static_cast<std::size_t>(state.range(0)), make);
  for (auto _ : state) benchmark::DoNotOptimize(call(inputs.next()));
  countBytes(state, state.range(0));
}

// run() of a conversion, which also reports the larger of input and result, averaged over one
// round of the inputs.
template <typename Input, typename Make, typename Call>
void runConversion(benchmark::State& state, Make make, Call call) {
  const auto size = static_cast<std::size_t>(state.range(0));
  Cycle<Input> inputs(size, make);
  double largerSide = 0;
  for (std::size_t i = 0; i < distinctCount(size); ++i) {
    const Input& input = inputs.next();
    largerSide += static_cast<double>(std::max(storageBytes(input), storageBytes(call(input))));
  }
  countLargerSide(state, largerSide / static_cast<double>(distinctCount(size)));
  run<Input>(state, make, call);
}

void registerScript(const std::string& name, Script script) {
  auto text = [script](std::size_t n, std::size_t seed) {
    return varnok::Text(sampleText(script, n, seed));
  };
  [[maybe_unused]] auto units = [script](std::size_t n, std::size_t seed) { return sampleText(script, n, seed); };
  [[maybe_unused]] auto utf8 = [script](std::size_t n, std::size_t seed) { return sampleUtf8(script, n, seed); };
  auto byteArray = [script](std::size_t n, std::size_t seed) {
    const std::string bytes = sampleUtf8(script, n, seed);
    return varnok::ByteArray(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  };
  registerPair(
      "UTF8.EncodeUTF8(" + name + "):u_strToUTF8WithSub",
      [=](benchmark::State& state) {
        varnok::UTF8 converter;
        runConversion<varnok::Text>(state, text, [&](const varnok::Text& t) { return converter.EncodeUTF8(t); });
      },
      VARNOK_PEER([=](benchmark::State& state) { runConversion<std::u16string>(state, units, icuToUtf8); }));
  registerPair(
      "UTF8.Decode(" + name + "):u_strFromUTF8WithSub",
      [=](benchmark::State& state) {
        varnok::UTF8 converter;
        runConversion<varnok::ByteArray>(state, byteArray,
                               [&](const varnok::ByteArray& b) { return converter.Decode(b); });
      },
      VARNOK_PEER([=](benchmark::State& state) { runConversion<std::string>(state, utf8, icuFromUtf8); }));
}

void oursUrlEncode(benchmark::State& state) {
  varnok::HttpRequest request;
  run<varnok::Text>(
      state,
      [](std::size_t n, std::size_t seed) { return varnok::Text(sampleText(Script::Mixed, n, seed)); },
      [&](const varnok::Text& t) { return request.UrlEncode(t); });
}

#ifdef VARNOK_BENCH_PEERS
void peerUrlEncode(benchmark::State& state) {
  CURL* curl = curl_easy_init();
  run<std::string>(
      state,
      [](std::size_t n, std::size_t seed) { return utf8Of(sampleText(Script::Mixed, n, seed)); },
      [&](const std::string& utf8) {
        char* escaped = curl_easy_escape(curl, utf8.data(), static_cast<int>(utf8.size()));
        benchmark::DoNotOptimize(escaped);
        curl_free(escaped);
        return escaped != nullptr;
      });
  curl_easy_cleanup(curl);
}
#endif

[[maybe_unused]] const bool registered = [] {
  registerScript("ascii", Script::Ascii);
  registerScript("cjk", Script::Cjk);
  registerScript("latin1", Script::Latin1);
  registerScript("greek", Script::Greek);
  registerScript("cyrillic", Script::Cyrillic);
  registerScript("mixed", Script::Scripts);
  registerPair("HttpRequest.UrlEncode:curl_easy_escape", oursUrlEncode, VARNOK_PEER(peerUrlEncode));
  return true;
}();

}  // namespace
