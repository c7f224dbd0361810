// The varnok command's parsing of its command line: options, then CLASS MEMBER and the argument
// words, each turned into a variant for a declared parameter type. Any word list must end in
// options, an exit status or a UsageError; nothing else may escape and nothing may crash.
//
// Words of the form "file:..." are not parsed: they would read files (or wait on standard input)
// named by random input.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/Arguments.h"
#include "host/CommandLine.h"
#include "platform/AutomationError.h"
#include "platform/Com.h"

namespace com = varnok::com;

namespace {

constexpr com::ValueType kDeclaredTypes[] = {
    com::ValueType::Text,   com::ValueType::Int16,     com::ValueType::Int32,
    com::ValueType::Boolean, com::ValueType::Double,   com::ValueType::Date,
    com::ValueType::Bytes,  com::ValueType::Variant,   com::ValueType::ErrorObject};

// The words of the command line: the input split at zero bytes, after the program name.
std::vector<std::string> wordsOf(std::string_view text) {
  std::vector<std::string> words{"varnok"};
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\0', start), text.size());
    words.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// Parses each word for a declared type that the input's first byte chooses, a different one for
// each word.
void parseWords(const std::vector<std::string>& words, std::size_t firstType) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i].starts_with("file:")) continue;
    try {
      varnok::host::parseArgument(words[i], kDeclaredTypes[(firstType + i) % std::size(kDeclaredTypes)]);
    } catch (const varnok::host::UsageError&) {
    } catch (const varnok::AutomationError&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::size_t firstType = input.ConsumeIntegral<std::uint8_t>();
  std::vector<std::string> words = wordsOf(input.ConsumeRemainingBytesAsString());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  varnok::host::Options options;
  try {
    if (varnok::host::parseCommandLine(static_cast<int>(words.size()), argv.data(), options)) return 0;
  } catch (const varnok::host::UsageError&) {
    return 0;
  }
  parseWords(options.words, firstType);
  for (const std::string& assignment : options.sets) {
    parseWords({assignment.substr(assignment.find('=') + 1)}, firstType);
  }
  return 0;
}
