// The read and write cases of the profile functions, kept in tests/data/ini/read_cases.txt and
// write_cases.txt so that the Linux and the Windows test programs hold their platforms to the
// same cases. The files describe their own format.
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

// Where a case holds on Windows, from the optional last field of a case line.
enum class WindowsScope {
  Everywhere,  // (no field) the platform's own functions give the same answer
  Syntax,      // "syntax": the platform's own INI syntax and file layout decide the case there
  NotWine,     // "not-wine": the platform gives this answer, Wine's emulation of it does not
};

inline WindowsScope windowsScopeOf(const std::vector<std::string>& fields, std::size_t at) {
  if (fields.size() <= at) return WindowsScope::Everywhere;
  if (fields[at] == "syntax") return WindowsScope::Syntax;
  if (fields[at] == "not-wine") return WindowsScope::NotWine;
  throw std::runtime_error("unknown case scope: " + fields[at]);
}

// An escaped field of a case file as the ANSI bytes the fixtures hold; the cases are ASCII.
inline std::string asciiField(const std::string& field) {
  std::string bytes;
  for (const char16_t unit : unescapeField(field)) {
    if (unit > 0x7F) throw std::invalid_argument("a profile case is ASCII only: " + field);
    bytes.push_back(static_cast<char>(unit));
  }
  return bytes;
}

inline std::string iniDataPath(const std::string& name) {
  return std::string(VARNOK_TEST_DATA_DIR) + "/ini/" + name;
}

struct ProfileReadCase {
  std::string fixture;  // a file under tests/data/ini
  std::string section;
  std::string key;
  std::optional<std::string> expected;  // nullopt: reads as missing, gives the default
  WindowsScope windows = WindowsScope::Everywhere;
};

inline void PrintTo(const ProfileReadCase& c, std::ostream* out) {
  *out << c.fixture << " [" << c.section << "] " << c.key;
}

inline std::vector<ProfileReadCase> profileReadCases() {
  std::vector<ProfileReadCase> cases;
  for (const auto& fields : readCaseFile(iniDataPath("read_cases.txt"))) {
    if (fields.size() < 5 || (fields[3] != "value" && fields[3] != "missing")) {
      throw std::runtime_error("a read case needs FILE, SECTION, KEY, value|missing, VALUE");
    }
    cases.push_back({fields[0], asciiField(fields[1]), asciiField(fields[2]),
                     fields[3] == "missing" ? std::nullopt
                                            : std::optional<std::string>(asciiField(fields[4])),
                     windowsScopeOf(fields, 5)});
  }
  return cases;
}

enum class ProfileWrite { Set, DeleteKey, DeleteSection };

struct ProfileWriteCase {
  std::string scenario;  // <scenario>.ini before (when present), <scenario>.expected.ini after
  bool fileBefore = true;
  ProfileWrite write = ProfileWrite::Set;
  std::string section;
  std::string key;    // not passed by DeleteSection
  std::string value;  // passed by Set only
  WindowsScope windows = WindowsScope::Everywhere;

  // The arguments of the profile write: an absent key or value is a null pointer.
  const char* keyArgument() const {
    return write == ProfileWrite::DeleteSection ? nullptr : key.c_str();
  }
  const char* valueArgument() const {
    switch (write) {
      case ProfileWrite::Set: return value.c_str();
      case ProfileWrite::DeleteKey: return nullptr;
      case ProfileWrite::DeleteSection: return "";
    }
    return nullptr;
  }
};

inline void PrintTo(const ProfileWriteCase& c, std::ostream* out) { *out << c.scenario; }

inline std::vector<ProfileWriteCase> profileWriteCases() {
  std::vector<ProfileWriteCase> cases;
  for (const auto& fields : readCaseFile(iniDataPath("write_cases.txt"))) {
    if (fields.size() < 6 || (fields[1] != "file" && fields[1] != "missing")) {
      throw std::runtime_error(
          "a write case needs SCENARIO, file|missing, WRITE, SECTION, KEY, VALUE");
    }
    ProfileWriteCase c;
    c.scenario = fields[0];
    c.fileBefore = fields[1] == "file";
    if (fields[2] == "set") {
      c.write = ProfileWrite::Set;
    } else if (fields[2] == "delete-key") {
      c.write = ProfileWrite::DeleteKey;
    } else if (fields[2] == "delete-section") {
      c.write = ProfileWrite::DeleteSection;
    } else {
      throw std::runtime_error("unknown write: " + fields[2]);
    }
    c.section = asciiField(fields[3]);
    c.key = asciiField(fields[4]);
    c.value = asciiField(fields[5]);
    c.windows = windowsScopeOf(fields, 6);
    cases.push_back(std::move(c));
  }
  return cases;
}

}  // namespace varnok::test
