// The directory of the library's module file, as the platform gives its path (GetModuleFileNameA).
#include "platform/ModuleDirectory.h"

#include <string>

#include "platform/CodePage.h"
#include "platform/ModuleFile.h"

namespace varnok {

Text moduleDirectory() {
  std::string path = ModuleFile::path();
  const std::size_t separator = path.find_last_of("\\/");
  if (separator == std::string::npos) return Text(u".");
  // A root ("C:\", "\") keeps its separator.
  const bool root = separator == 0 || (separator == 2 && path[1] == ':');
  path.resize(root ? separator + 1 : separator);
  return CodePage::fromAnsiBytes(
      {reinterpret_cast<const std::uint8_t*>(path.data()), path.size()});
}

char16_t pathSeparator() { return u'\\'; }

}  // namespace varnok
