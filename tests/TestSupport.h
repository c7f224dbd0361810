// Small helpers shared by the test files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Text.h"

namespace varnok::test {

inline std::vector<std::uint8_t> bytesOf(std::string_view s) {
  return {s.begin(), s.end()};
}

inline std::vector<std::uint8_t> hexBytes(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

// Sets the active ANSI code page for one test and restores the previous one afterwards.
class ScopedCodePage {
 public:
  explicit ScopedCodePage(std::uint32_t codePage) : previous_(CodePage::active()) {
    CodePage::setActive(codePage);
  }
  ~ScopedCodePage() { CodePage::setActive(previous_); }
  ScopedCodePage(const ScopedCodePage&) = delete;
  ScopedCodePage& operator=(const ScopedCodePage&) = delete;

 private:
  std::uint32_t previous_;
};

}  // namespace varnok::test
