// ProfileText: the lines of an INI file and the edits the profile calls make to them.
//
// Works on the file's bytes alone; ProfileFile does the file access around it. The syntax it reads
// is the one described in platform/ProfileFile.h. Names passed in are compared without their
// surrounding spaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnok::ProfileText {

struct Line {
  enum class Kind : std::uint8_t { Other, Header, Key };
  Kind kind = Kind::Other;
  std::size_t begin = 0;       // first byte of the line
  std::size_t contentEnd = 0;  // where the line break starts (the end of the file if none)
  std::size_t end = 0;         // after the line break: CR LF, LF or a lone CR
  std::size_t nameBegin = 0, nameEnd = 0;    // section name or key, without surrounding spaces
  std::size_t valueBegin = 0, valueEnd = 0;  // value of a key line, without white space around

  bool hasLineBreak() const { return end != contentEnd; }
};

// The value of the key in the first section of that name in `content`, without surrounding
// spaces, tabs and vertical tabs and without enclosing quotes, or nullopt when the section or the
// key is missing there.
std::optional<std::string_view> findValue(std::string_view content, std::string_view section,
                                          std::string_view key);

class Document {
 public:
  explicit Document(std::string_view content);

  // The content after each change (see writeProfileString in platform/ProfileFile.h).
  std::string withValue(std::string_view section, std::string_view key,
                        std::string_view value) const;
  std::string withoutKey(std::string_view section, std::string_view key) const;
  std::string withoutSection(std::string_view section) const;

 private:
  struct Section {
    std::size_t header;   // index of the header line
    std::size_t end;      // index of the next header, or the number of lines
    std::size_t lastKey;  // index of the last key line, or the header when there is none
  };

  std::string changedValue(std::string_view section, std::string_view key,
                           std::string_view value) const;
  std::string keyRemoved(std::string_view section, std::string_view key) const;
  std::string sectionRemoved(std::string_view section) const;
  // `changed`, whose last line gets CR LF when it had no line break and the content changed: a
  // write rewrites the file, and every line it writes ends in a line break.
  std::string withLastLineEnded(std::string changed) const;

  std::optional<Section> firstSection(std::string_view name) const;
  std::vector<Section> allSections(std::string_view name) const;
  Section sectionAt(std::size_t header) const;
  bool isHeaderOf(const Line& line, std::string_view name) const;
  bool isKeyOf(const Line& line, std::string_view key) const;
  std::string_view name(const Line& line) const;
  std::string withoutLines(const std::vector<bool>& removed) const;

  std::string_view content_;
  std::vector<Line> lines_;
};

}  // namespace varnok::ProfileText
