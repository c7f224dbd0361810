// Objects used from many threads at once, one object per thread: what they share behind the
// scenes (the code page and its tables, the processor's paths, the DES tables and random source,
// an INI file's lock) gives each thread its own right results. The ThreadSanitizer stage runs
// these to find data races in that shared state.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ScratchDirectory.h"
#include "des/DES.h"
#include "encodings/Base64.h"
#include "encodings/UTF8.h"
#include "http/HttpRequest.h"
#include "settings/INIUtil.h"

namespace varnok {
namespace {

using test::ScratchDirectory;

// Runs `work(thread)` on `threads` threads at once; the number of calls that returned false.
int failuresOnThreads(int threads, const std::function<bool(int)>& work) {
  std::atomic<int> failures{0};
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      if (!work(t)) failures.fetch_add(1);
    });
  }
  for (std::thread& thread : running) thread.join();
  return failures.load();
}

Text numbered(const char16_t* prefix, int n) {
  std::u16string units(prefix);
  for (const char c : std::to_string(n)) units += static_cast<char16_t>(c);
  return Text(std::move(units));
}

TEST(SharedStateThreads, DesObjectsOnManyThreadsEachDecodeTheirOwnMessages) {
  EXPECT_EQ(failuresOnThreads(6, [](int t) {
              DES des;
              const Text key = numbered(u"k\u00E9y", t);
              for (int round = 0; round < 20; ++round) {
                const Text message = numbered(u"message \u00FC\u00E9 of thread and round ", t * 100 + round);
                if (des.decodeString(des.EncodeString(message, key), key) != message) return false;
              }
              return true;
            }),
            0);
}

TEST(SharedStateThreads, EncodersOnManyThreadsGiveTheirOwnResults) {
  EXPECT_EQ(failuresOnThreads(6, [](int t) {
              UTF8 utf8;
              Base64 base64;
              HttpRequest request;
              for (int round = 0; round < 200; ++round) {
                const Text text = numbered(u"t\u00E9xt \u4F60\U0001F600 with a longer tail ", t * 1000 + round);
                // Base64 strings go through the ANSI code page (1252): Latin letters only.
                const Text ansiText = numbered(u"t\u00E9xt \u00FC with a longer tail ", t * 1000 + round);
                if (utf8.DecodeUTF8(utf8.EncodeUTF8(text)) != text) return false;
                if (base64.decodeBase64String(base64.EncodeBase64String(ansiText)) != ansiText) return false;
                if (request.UrlEncode(text).empty()) return false;
              }
              return true;
            }),
            0);
}

TEST(SharedStateThreads, IniWritersOnManyThreadsKeepEachOthersKeys) {
  ScratchDirectory directory;
  const Text file = Text::fromUtf8(directory / "shared.ini");
  constexpr int kThreads = 4, kRounds = 10;
  EXPECT_EQ(failuresOnThreads(kThreads, [&](int t) {
              INIUtil ini;
              ini.put_iniFileName(file);
              const Text key = numbered(u"key", t);
              for (int round = 1; round <= kRounds; ++round) {
                ini.SetIniS(Text(u"Shared"), key, numbered(u"", round));
                if (ini.GetIniS(Text(u"Shared"), key, Text(u"")) != numbered(u"", round)) return false;
              }
              return true;
            }),
            0);
  INIUtil ini;
  ini.put_iniFileName(file);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(ini.GetIniS(Text(u"Shared"), numbered(u"key", t), Text(u"")), numbered(u"", kRounds));
  }
}

}  // namespace
}  // namespace varnok
