/*
 * Keeps keys with named string values in memory and converts them to and from a line-based text. A
 * key is a flat path with backslashes between its levels and no entry for its parents, so
 * questions about a subtree scan the stored paths. ASCII letter case is ignored when paths are
 * compared. Text read by parse goes through setValue, so it meets the same checks as a direct call
 * and can raise the same exception.
 */
#include "platform/Registry.h"

#include <stdexcept>

namespace varnok::Registry {
namespace {

char foldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool sameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (foldAscii(a[i]) != foldAscii(b[i])) return false;
  }
  return true;
}

// True when `key` is `root` or lies below it.
bool isWithin(std::string_view key, std::string_view root) {
  // The prefix must end at a level boundary: root "Foo" covers "foo" and "FOO\Bar" but not
  // "Foobar".
  if (key.size() < root.size() || !sameNoCase(key.substr(0, root.size()), root)) return false;
  return key.size() == root.size() || key[root.size()] == '\\';
}

// A line break inside a part would split its entry when the serialized text is read back.
void refuseLineBreaks(std::string_view part) {
  if (part.find_first_of("\r\n") != std::string_view::npos) {
    throw std::invalid_argument("registry entries hold no line breaks");
  }
}

constexpr std::string_view kDefaultName = "@";

}  // namespace

bool Keys::NoCase::operator()(std::string_view a, std::string_view b) const {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const char x = foldAscii(a[i]);
    const char y = foldAscii(b[i]);
    // Comparing folded characters makes "ABC" and "abc" equivalent, in agreement with sameNoCase.
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

std::optional<std::string> Keys::value(std::string_view key, std::string_view name) const {
  const auto found = keys_.find(key);
  if (found == keys_.end()) return std::nullopt;
  const auto value = found->second.find(name);
  if (value == found->second.end()) return std::nullopt;
  return value->second;
}

bool Keys::hasKey(std::string_view key) const {
  for (const auto& [stored, values] : keys_) {
    // A parent counts as present when just a key below it is stored.
    if (isWithin(stored, key)) return true;
  }
  return false;
}

bool Keys::hasKeyBelow(std::string_view key) const {
  for (const auto& [stored, values] : keys_) {
    if (stored.size() > key.size() && isWithin(stored, key)) return true;
  }
  return false;
}

void Keys::setValue(std::string_view key, std::string_view name, std::string_view value) {
  refuseLineBreaks(key);
  refuseLineBreaks(name);
  refuseLineBreaks(value);
  // The first "=" ends the name on reading, and "@" is the written form of the empty name. Values
  // may hold "=". All checks come before the first change, so a refused call alters nothing.
  if (name.find('=') != std::string_view::npos || name == kDefaultName) {
    throw std::invalid_argument("a value name holds no \"=\" and is not \"@\"");
  }
  auto found = keys_.find(key);
  if (found == keys_.end()) found = keys_.emplace(std::string(key), Values()).first;
  auto existing = found->second.find(name);
  if (existing == found->second.end()) {
    found->second.emplace(std::string(name), std::string(value));
  } else {
    existing->second = std::string(value);
  }
}

void Keys::removeTree(std::string_view key) {
  std::erase_if(keys_, [&](const auto& entry) { return isWithin(entry.first, key); });
}

std::string Keys::serialize() const {
  std::string text = "; varnok registry: registration entries of automation classes\n";
  for (const auto& [key, values] : keys_) {
    text += "\n[" + key + "]\n";
    for (const auto& [name, value] : values) {
      text += (name.empty() ? std::string(kDefaultName) : name) + "=" + value + "\n";
    }
  }
  return text;
}

Keys Keys::parse(std::string_view text) {
  Keys keys;
  std::string current;
  bool inKey = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == ';') continue;
    // One character cannot be both brackets, so the line has at least two and size - 2 cannot
    // wrap. A header without entries stores no key.
    if (line.front() == '[' && line.back() == ']') {
      current = std::string(line.substr(1, line.size() - 2));
      inKey = true;
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!inKey || equals == std::string_view::npos) continue;  // not an entry: skipped
    std::string_view name = line.substr(0, equals);
    if (name == kDefaultName) name = {};
    // "a=b=c" gives name "a" and value "b=c"; a repeated name keeps the last value.
    keys.setValue(current, name, line.substr(equals + 1));
  }
  return keys;
}

}  // namespace varnok::Registry
