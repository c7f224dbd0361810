// The read cases of the profile functions, kept in tests/data/ini/read_cases.txt so that the
// Linux and the Windows test programs hold their platforms to the same cases.
#pragma once

#include <fstream>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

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

struct ProfileCaseField {
  std::string text;
  bool quoted = false;
};

// Reads one field at `position`: a bare word, or a text in double quotes with \" \\ and \t.
inline std::optional<ProfileCaseField> nextProfileField(const std::string& line,
                                                        std::size_t& position) {
  while (position < line.size() && line[position] == ' ') ++position;
  if (position >= line.size()) return std::nullopt;
  ProfileCaseField field;
  if (line[position] != '"') {
    while (position < line.size() && line[position] != ' ') field.text += line[position++];
    return field;
  }
  field.quoted = true;
  for (++position; position < line.size() && line[position] != '"'; ++position) {
    if (line[position] == '\\' && position + 1 < line.size()) {
      const char escaped = line[++position];
      field.text += escaped == 't' ? '\t' : escaped;
    } else {
      field.text += line[position];
    }
  }
  if (position >= line.size()) throw std::runtime_error("unterminated text in: " + line);
  ++position;
  return field;
}

inline std::vector<ProfileReadCase> profileReadCases() {
  std::ifstream in(std::string(VARNOK_TEST_DATA_DIR) + "/ini/read_cases.txt");
  if (!in) throw std::runtime_error("cannot read tests/data/ini/read_cases.txt");
  std::vector<ProfileReadCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::size_t position = 0;
    std::optional<ProfileCaseField> fields[5];
    for (auto& field : fields) field = nextProfileField(line, position);
    if (!fields[3]) throw std::runtime_error("a read case needs four fields: " + line);
    const bool missing = !fields[3]->quoted && fields[3]->text == "missing";
    cases.push_back({fields[0]->text, fields[1]->text, fields[2]->text,
                     missing ? std::nullopt : std::optional<std::string>(fields[3]->text),
                     fields[4] && fields[4]->text == "syntax"});
  }
  return cases;
}

}  // namespace varnok::test
