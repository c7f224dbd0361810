// The read cases of the profile functions, kept in tests/data/ini/read_cases.txt so that the
// Linux and the Windows test programs hold their platforms to the same cases.
#pragma once

#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/CaseFile.h"

#ifndef VARNOK_TEST_DATA_DIR
#error "VARNOK_TEST_DATA_DIR must name the tests' data directory"
#endif

namespace varnok::test {

struct ProfileReadCase {
  std::string fixture;  // a file under tests/data/ini
  std::string section;
  std::string key;
  std::optional<std::string> expected;  // nullopt: reads as missing, gives the default
  bool platformSyntax = false;  // the platform's INI syntax decides this case on Windows
};

inline void PrintTo(const ProfileReadCase& c, std::ostream* out) {
  *out << c.fixture << " [" << c.section << "] " << c.key;
}

// An escaped field of the case file as the ANSI bytes the fixtures hold; the cases are ASCII.
inline std::string asciiField(const std::string& field) {
  std::string bytes;
  for (const char16_t unit : unescapeField(field)) {
    if (unit > 0x7F) throw std::invalid_argument("a read case is ASCII only: " + field);
    bytes.push_back(static_cast<char>(unit));
  }
  return bytes;
}

inline std::vector<ProfileReadCase> profileReadCases() {
  std::vector<ProfileReadCase> cases;
  for (const auto& fields : readCaseFile(std::string(VARNOK_TEST_DATA_DIR) + "/ini/read_cases.txt")) {
    if (fields.size() < 5 || (fields[3] != "value" && fields[3] != "missing")) {
      throw std::runtime_error("a read case needs FILE, SECTION, KEY, value|missing, VALUE");
    }
    cases.push_back({fields[0], asciiField(fields[1]), asciiField(fields[2]),
                     fields[3] == "missing" ? std::nullopt
                                            : std::optional<std::string>(asciiField(fields[4])),
                     fields.size() > 5 && fields[5] == "syntax"});
  }
  return cases;
}

}  // namespace varnok::test
