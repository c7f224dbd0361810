#include "platform/ModuleDirectory.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace varnok {

Text moduleDirectory() {
  // Any function of this library tells the loader which file it came from.
  Dl_info info{};
  if (::dladdr(reinterpret_cast<const void*>(&moduleDirectory), &info) == 0 ||
      info.dli_fname == nullptr) {
    return Text(u".");
  }
  char resolved[PATH_MAX];
  std::string path = ::realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return Text(u".");
  path.resize(slash == 0 ? 1 : slash);
  return Text::fromUtf8(path);
}

char16_t pathSeparator() { return u'/'; }

}  // namespace varnok
