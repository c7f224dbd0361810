// Registry: the platform's store of registration entries, kept in one plain text file.
//
// A key is a path of names separated by "\" ("CLSID\{...}\InprocServer32"); it holds named values,
// the default value under the empty name. Key and value names compare without regard to ASCII
// letter case, as the platform's do, and keep the case they were first written with. Values are
// UTF-8 texts without line breaks.
//
// The host chooses where the store lives (setLocation); by default it is
// $XDG_DATA_HOME/varnok/registry, or ~/.local/share/varnok/registry when XDG_DATA_HOME is not an
// absolute path. A missing file is an empty store. Every change is one read-modify-write of the
// whole file under an exclusive lock, replaced in one step, so processes that register at the
// same time keep each other's entries.
//
// The file:
//   [CLSID\{E6A96DB8-4C24-4908-989F-C4BC1E3F9FC1}\InprocServer32]
//   @=/usr/lib/x86_64-linux-gnu/libvarnok.so.1
//   ThreadingModel=Apartment
// one section per key that holds values, "@" naming the default value; lines starting with ";"
// are comments.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Api.h"

namespace varnok::Registry {

// Makes `path` the store's file for this process; the empty path restores the default.
VARNOK_API void setLocation(std::string path);
VARNOK_API std::string location();

// The store's content.
class Keys {
 public:
  // The value `name` of `key` ("" for the default value), or nullopt.
  std::optional<std::string> value(std::string_view key, std::string_view name = {}) const;
  bool hasKey(std::string_view key) const;
  // Whether a key below `key` holds values.
  bool hasKeyBelow(std::string_view key) const;
  // Sets a value, creating the key. Throws std::invalid_argument for a line break in any part.
  void setValue(std::string_view key, std::string_view name, std::string_view value);
  // Removes `key` with every key below it; nothing when there is none.
  void removeTree(std::string_view key);

  std::string serialize() const;
  static Keys parse(std::string_view text);

 private:
  struct NoCase {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
  };
  using Values = std::map<std::string, std::string, NoCase>;
  std::map<std::string, Values, NoCase> keys_;
};

// The store as it is now. Raises "Path/File access error" when the file exists but cannot be read.
Keys read();
// Applies `change` to the store under an exclusive lock and writes the result back, creating the
// file and its directories when needed. Raises "Path/File access error" when that fails, also
// when another holds the lock for more than 10 seconds; the store then stays as it was.
void update(const std::function<void(Keys&)>& change);

}  // namespace varnok::Registry
