// INIUtil on settings files of 10, 1,000 and 10,000 keys, and LogTools records per second.
// GetIniS stands beside inih parsing the same file per call and keeping the wanted value.
// SetIniS replaces the whole file on each call (temporary file, flush to disk, rename), so its
// figures include one fsync per call. WriteLog appends to Data.log beside the library.
#include <benchmark/benchmark.h>
#include <ini.h>
#include <stdlib.h>
#include <strings.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "settings/INIUtil.h"
#include "settings/LogTools.h"

namespace {

// A file of `keys` keys in sections of 100; returns its path in a fresh directory.
std::string settingsFile(std::int64_t keys) {
  std::string directory = (std::filesystem::temp_directory_path() / "varnok-bench-XXXXXX").string();
  if (::mkdtemp(directory.data()) == nullptr) return {};
  const std::string path = directory + "/settings.ini";
  std::ofstream out(path, std::ios::binary);
  for (std::int64_t key = 0; key < keys; ++key) {
    if (key % 100 == 0) out << "[Section" << key / 100 << "]\r\n";
    out << "Key" << key << "=value of key " << key << "\r\n";
  }
  return path;
}

// The last key of the file: the reader walks past every other line to reach it.
std::pair<varnok::Text, varnok::Text> lastKey(std::int64_t keys) {
  const std::int64_t key = keys - 1;
  return {varnok::Text::fromUtf8("Section" + std::to_string(key / 100)),
          varnok::Text::fromUtf8("Key" + std::to_string(key))};
}

void BM_GetIniS(benchmark::State& state) {
  const std::string path = settingsFile(state.range(0));
  varnok::INIUtil ini;
  ini.put_iniFileName(varnok::Text::fromUtf8(path));
  const auto [section, key] = lastKey(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(ini.GetIniS(section, key, u"default"));
  std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}

// What the inih handler looks for, and the value it found.
struct Lookup {
  std::string section;
  std::string key;
  std::string value;
};

// Section and key names compare without regard to letter case, as GetIniS does.
int keepWantedValue(void* user, const char* section, const char* name, const char* value) {
  auto* lookup = static_cast<Lookup*>(user);
  if (strcasecmp(section, lookup->section.c_str()) == 0 &&
      strcasecmp(name, lookup->key.c_str()) == 0) {
    lookup->value = value;
  }
  return 1;
}

void BM_GetIniSPeer(benchmark::State& state) {
  const std::string path = settingsFile(state.range(0));
  const auto [section, key] = lastKey(state.range(0));
  for (auto _ : state) {
    Lookup lookup{section.toUtf8(), key.toUtf8(), "default"};
    benchmark::DoNotOptimize(ini_parse(path.c_str(), keepWantedValue, &lookup));
    benchmark::DoNotOptimize(lookup.value);
  }
  std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}

void BM_SetIniS(benchmark::State& state) {
  const std::string path = settingsFile(state.range(0));
  varnok::INIUtil ini;
  ini.put_iniFileName(varnok::Text::fromUtf8(path));
  const auto [section, key] = lastKey(state.range(0));
  const varnok::Text values[] = {varnok::Text(u"first"), varnok::Text(u"second")};
  std::size_t round = 0;
  for (auto _ : state) ini.SetIniS(section, key, values[round++ % 2]);
  std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}

void BM_WriteLog(benchmark::State& state) {
  varnok::LogTools tools;
  const varnok::Date date{45000.5};
  const varnok::Text name(u"benchmark");
  const varnok::Text message(u"one record of the WriteLog benchmark");
  for (auto _ : state) tools.WriteLog(date, name, message);
  state.SetItemsProcessed(state.iterations());
}

// Rows named for bench/compare; SetIniS and WriteLog have no peer, so the table shows ours alone.
const bool registered = [] {
  for (std::int64_t keys : {10, 1000, 10000}) {
    benchmark::RegisterBenchmark("INIUtil.GetIniS:inih/ours", BM_GetIniS)
        ->ArgName("keys")
        ->Arg(keys);
    benchmark::RegisterBenchmark("INIUtil.GetIniS:inih/peer", BM_GetIniSPeer)
        ->ArgName("keys")
        ->Arg(keys);
    benchmark::RegisterBenchmark("INIUtil.SetIniS/ours", BM_SetIniS)->ArgName("keys")->Arg(keys);
  }
  benchmark::RegisterBenchmark("LogTools.WriteLog/ours", BM_WriteLog);
  return true;
}();

}  // namespace
