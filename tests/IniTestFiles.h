// INIUtil objects on a test's files, and the key names of tests where several writers each
// write keys of their own.
#pragma once

#include <string>

#include "settings/INIUtil.h"

namespace varnok::test {

inline INIUtil iniFor(const std::string& path) {
  INIUtil ini;
  ini.put_iniFileName(Text::fromUtf8(path));
  return ini;
}

// The name of key `key` of writer `writer`.
inline Text keyName(int writer, int key) {
  return Text::fromUtf8("p" + std::to_string(writer) + "k" + std::to_string(key));
}

}  // namespace varnok::test
