// The varnok command's own command line: options before CLASS, then the words of the call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varnok::host {

constexpr int kCallFailed = 1;
constexpr int kUsageFailed = 2;

enum class OutputForm : std::uint8_t { Human, Hex, Json };

struct Options {
  std::optional<std::uint32_t> codePage;
  bool json = false;
  bool hex = false;
  bool list = false;
  bool batch = false;
  bool registered = false;
  std::string registry;
  std::vector<std::string> sets;
  std::vector<std::string> words;  // CLASS MEMBER ARG... or describe CLASS

  OutputForm form() const { return json ? OutputForm::Json : hex ? OutputForm::Hex : OutputForm::Human; }
};

// Parses argv into `options`. Returns an exit status when the run ends here (--help, --version:
// 0; a malformed option: kUsageFailed, with CLI11's message printed), nullopt when the call goes
// on. Raises UsageError for an unknown option in CLASS's place.
std::optional<int> parseCommandLine(int argc, char** argv, Options& options);

}  // namespace varnok::host
