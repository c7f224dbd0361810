#include "platform/posix/ProfileText.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <span>

#include "platform/AnsiCharacters.h"
#include "platform/CodePage.h"

namespace varnok::ProfileText {
namespace {

constexpr std::string_view kLineBreak = "\r\n";

// Only the space surrounds names: a tab is part of a name, in the file as in the names a caller
// passes, so that a name written with a tab is found again by the same name.
bool isWhite(char byte) { return byte == ' '; }

// A value is surrounded by spaces, tabs and vertical tabs; inside it, they are part of it.
bool isWhiteAroundValue(char byte) { return byte == ' ' || byte == '\t' || byte == '\v'; }

std::string_view trimmed(std::string_view text, bool (*white)(char) = isWhite) {
  while (!text.empty() && white(text.front())) text.remove_prefix(1);
  while (!text.empty() && white(text.back())) text.remove_suffix(1);
  return text;
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool isAscii(std::string_view text) {
  for (char byte : text) {
    if (static_cast<unsigned char>(byte) >= 0x80) return false;
  }
  return true;
}

// The position of the first `wanted` byte in `text` that starts a character, or npos. The trail
// byte of a double-byte character may have the value of "]", which must not end a name. Where only
// ASCII precedes the first such byte, as in nearly every line, it starts a character in any code
// page (a lead byte is never ASCII), and the characters need no walk.
std::size_t findCharacter(std::string_view text, char wanted) {
  const std::size_t first = text.find(wanted);
  if (first == std::string_view::npos || isAscii(text.substr(0, first))) return first;
  std::size_t position = 0;
  while (position < text.size()) {
    if (text[position] == wanted) return position;
    position += AnsiCharacters::characterLength(bytesOf(text.substr(position)));
  }
  return std::string_view::npos;
}

// The line breaks of a content read from its start to its end: the next CR and the next LF are
// each searched for (by the C library's fast search) only once the reader has passed them, so a
// whole content costs one pass whatever its lines end in.
class LineBreaks {
 public:
  explicit LineBreaks(std::string_view content)
      : content_(content), nextLineFeed_(content.find('\n')), nextReturn_(content.find('\r')) {}

  // The first CR or LF at or after `begin`, or npos; `begin` never goes back.
  std::size_t from(std::size_t begin) {
    if (nextLineFeed_ < begin) nextLineFeed_ = content_.find('\n', begin);
    if (nextReturn_ < begin) nextReturn_ = content_.find('\r', begin);
    return std::min(nextLineFeed_, nextReturn_);
  }

 private:
  std::string_view content_;
  std::size_t nextLineFeed_;
  std::size_t nextReturn_;
};

char asciiLower(char byte) { return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + 32) : byte; }

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (isAscii(a) && isAscii(b)) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    }
    return true;
  }
  const Text textA = CodePage::fromAnsiBytes(bytesOf(a));
  const Text textB = CodePage::fromAnsiBytes(bytesOf(b));
  UErrorCode status = U_ZERO_ERROR;
  const int order = u_strCaseCompare(textA.units().data(), static_cast<std::int32_t>(textA.length()),
                                     textB.units().data(), static_cast<std::int32_t>(textB.length()),
                                     U_FOLD_CASE_DEFAULT, &status);
  return U_SUCCESS(status) && order == 0;
}

// Fills in the kind, name and value of a line whose bounds are set.
void classify(std::string_view content, Line& line) {
  const std::string_view text = content.substr(line.begin, line.contentEnd - line.begin);
  const std::string_view body = trimmed(text);
  if (body.empty() || body.front() == ';') return;
  const auto offsetOf = [&](std::string_view part) {
    return static_cast<std::size_t>(part.data() - content.data());
  };
  if (body.front() == '[') {
    // A header without "]" names the section all the same, with the rest of the line.
    const std::size_t close = std::min(findCharacter(body, ']'), body.size());
    const std::string_view sectionName = trimmed(body.substr(1, close - 1));
    line.kind = Line::Kind::Header;
    line.nameBegin = offsetOf(sectionName);
    line.nameEnd = line.nameBegin + sectionName.size();
    return;
  }
  const std::size_t equals = findCharacter(body, '=');
  if (equals == std::string_view::npos) return;
  const std::string_view key = trimmed(body.substr(0, equals));
  // The value keeps its position even when it is empty: a new value is written there.
  const std::string_view value = trimmed(body.substr(equals + 1), isWhiteAroundValue);
  line.kind = Line::Kind::Key;
  line.nameBegin = offsetOf(key);
  line.nameEnd = line.nameBegin + key.size();
  line.valueBegin = offsetOf(value);
  line.valueEnd = line.valueBegin + value.size();
}

// The line that starts at `begin`, classified; false when the content ends there. A line ends in
// CR LF, LF or a lone CR.
bool readLine(std::string_view content, LineBreaks& lineBreaks, std::size_t begin, Line& line) {
  if (begin >= content.size()) return false;
  line = Line();
  line.begin = begin;
  const std::size_t lineBreak = lineBreaks.from(begin);
  if (lineBreak == std::string_view::npos) {
    line.contentEnd = line.end = content.size();
  } else {
    line.contentEnd = lineBreak;
    line.end = content.substr(lineBreak, 2) == kLineBreak ? lineBreak + 2 : lineBreak + 1;
  }
  classify(content, line);
  return true;
}

std::vector<Line> splitLines(std::string_view content) {
  std::vector<Line> lines;
  Line line;
  LineBreaks lineBreaks(content);
  for (std::size_t begin = 0; readLine(content, lineBreaks, begin, line); begin = line.end) {
    lines.push_back(line);
  }
  return lines;
}

std::string_view withoutQuotes(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

std::string keyLine(std::string_view key, std::string_view value) {
  std::string line(trimmed(key));
  line += '=';
  line += value;
  line += kLineBreak;
  return line;
}

}  // namespace

Document::Document(std::string_view content) : content_(content), lines_(splitLines(content)) {}

std::string_view Document::name(const Line& line) const {
  return content_.substr(line.nameBegin, line.nameEnd - line.nameBegin);
}

bool Document::isHeaderOf(const Line& line, std::string_view sectionName) const {
  return line.kind == Line::Kind::Header && equalIgnoringCase(name(line), trimmed(sectionName));
}

bool Document::isKeyOf(const Line& line, std::string_view key) const {
  return line.kind == Line::Kind::Key && equalIgnoringCase(name(line), trimmed(key));
}

Document::Section Document::sectionAt(std::size_t header) const {
  Section section{header, lines_.size(), header};
  for (std::size_t i = header + 1; i < lines_.size(); ++i) {
    if (lines_[i].kind == Line::Kind::Header) {
      section.end = i;
      break;
    }
    if (lines_[i].kind == Line::Kind::Key) section.lastKey = i;
  }
  return section;
}

std::optional<Document::Section> Document::firstSection(std::string_view sectionName) const {
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (isHeaderOf(lines_[i], sectionName)) return sectionAt(i);
  }
  return std::nullopt;
}

std::vector<Document::Section> Document::allSections(std::string_view sectionName) const {
  std::vector<Section> sections;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (isHeaderOf(lines_[i], sectionName)) sections.push_back(sectionAt(i));
  }
  return sections;
}

std::optional<std::string_view> findValue(std::string_view content, std::string_view section,
                                          std::string_view key) {
  // One pass that keeps no line: only the first section of that name is looked in.
  const std::string_view sectionName = trimmed(section);
  const std::string_view keyName = trimmed(key);
  auto nameOf = [content](const Line& line) {
    return content.substr(line.nameBegin, line.nameEnd - line.nameBegin);
  };
  bool inSection = false;
  Line line;
  LineBreaks lineBreaks(content);
  for (std::size_t begin = 0; readLine(content, lineBreaks, begin, line); begin = line.end) {
    if (line.kind == Line::Kind::Header) {
      if (inSection) return std::nullopt;
      inSection = equalIgnoringCase(nameOf(line), sectionName);
    } else if (inSection && line.kind == Line::Kind::Key &&
               equalIgnoringCase(nameOf(line), keyName)) {
      return withoutQuotes(content.substr(line.valueBegin, line.valueEnd - line.valueBegin));
    }
  }
  return std::nullopt;
}

std::string Document::withValue(std::string_view section, std::string_view key,
                                std::string_view value) const {
  return withLastLineEnded(changedValue(section, key, value));
}

std::string Document::withoutKey(std::string_view section, std::string_view key) const {
  return withLastLineEnded(keyRemoved(section, key));
}

std::string Document::withoutSection(std::string_view section) const {
  return withLastLineEnded(sectionRemoved(section));
}

std::string Document::withLastLineEnded(std::string changed) const {
  const bool lastLineOpen = !changed.empty() && changed.back() != '\n' && changed.back() != '\r';
  if (changed != content_ && lastLineOpen) changed += kLineBreak;
  return changed;
}

std::string Document::changedValue(std::string_view section, std::string_view key,
                                   std::string_view value) const {
  const std::optional<Section> found = firstSection(section);
  std::string result;
  if (!found) {
    // A new section goes at the end, right after the last line, without a blank line.
    result = content_;
    if (!lines_.empty() && !lines_.back().hasLineBreak()) result += kLineBreak;
    result += '[';
    result += trimmed(section);
    result += ']';
    result += kLineBreak;
    result += keyLine(key, value);
    return result;
  }
  for (std::size_t i = found->header + 1; i < found->end; ++i) {
    const Line& line = lines_[i];
    if (!isKeyOf(line, key)) continue;
    result = content_.substr(0, line.valueBegin);
    result += value;
    result += content_.substr(line.contentEnd);
    return result;
  }
  // A new key follows the section's last key, ahead of the comments and blank lines after it.
  const Line& anchor = lines_[found->lastKey];
  result = content_.substr(0, anchor.end);
  if (!anchor.hasLineBreak()) result += kLineBreak;
  result += keyLine(key, value);
  result += content_.substr(anchor.end);
  return result;
}

std::string Document::withoutLines(const std::vector<bool>& removed) const {
  std::string result;
  result.reserve(content_.size());
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (removed[i]) continue;
    const std::string_view line = content_.substr(lines_[i].begin, lines_[i].end - lines_[i].begin);
    // A lone CR brought next to an empty LF line would join it into one CR LF break.
    if (!result.empty() && result.back() == '\r' && line.front() == '\n') result += '\n';
    result += line;
  }
  return result;
}

std::string Document::keyRemoved(std::string_view section, std::string_view key) const {
  std::vector<bool> removed(lines_.size(), false);
  if (const std::optional<Section> found = firstSection(section)) {
    for (std::size_t i = found->header + 1; i < found->end; ++i) {
      removed[i] = isKeyOf(lines_[i], key);
    }
  }
  return withoutLines(removed);
}

// Comments and other lines that stood among the section's keys stay where they were.
std::string Document::sectionRemoved(std::string_view section) const {
  std::vector<bool> removed(lines_.size(), false);
  for (const Section& found : allSections(section)) {
    removed[found.header] = true;
    for (std::size_t i = found.header + 1; i < found.end; ++i) {
      removed[i] = lines_[i].kind == Line::Kind::Key;
    }
  }
  return withoutLines(removed);
}

}  // namespace varnok::ProfileText
