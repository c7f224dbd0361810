// CaseFile: case tables kept as data files under tests/data, so that the Linux tests and
// the Windows suites (tests/com) are held to the same cases.
//
// A file holds one case per line, fields separated by a TAB; lines that are empty or start with
// "#" are comments. A text field is written with escapes: \r \n \t \0 \\ and \uXXXX for one
// UTF-16 code unit (lone surrogate halves included), so every text fits on one line.
//
// Plain C++ without a test framework: the Windows client includes it too.
#pragma once

#include <cstddef>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace varnok::test {

// The UTF-16 text an escaped field stands for. Throws std::invalid_argument on a bad escape.
inline std::u16string unescapeField(const std::string& field) {
  std::u16string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const char c = field[i];
    if (c != '\\') {
      text.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
      continue;
    }
    if (++i == field.size()) throw std::invalid_argument("escape at the end of " + field);
    switch (field[i]) {
      case 'r': text.push_back(u'\r'); break;
      case 'n': text.push_back(u'\n'); break;
      case 't': text.push_back(u'\t'); break;
      case '0': text.push_back(u'\0'); break;
      case '\\': text.push_back(u'\\'); break;
      case 'u':
        if (i + 4 >= field.size()) throw std::invalid_argument("short \\u escape in " + field);
        text.push_back(static_cast<char16_t>(std::stoul(field.substr(i + 1, 4), nullptr, 16)));
        i += 4;
        break;
      default: throw std::invalid_argument("unknown escape in " + field);
    }
  }
  return text;
}

// The cases of `path`: one vector of raw (still escaped) fields per case line. Throws
// std::runtime_error when the file cannot be read.
inline std::vector<std::vector<std::string>> readCaseFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<std::vector<std::string>> cases;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
      fields.push_back(line.substr(start, tab - start));
    }
    fields.push_back(line.substr(start));
    cases.push_back(std::move(fields));
  }
  return cases;
}

}  // namespace varnok::test
