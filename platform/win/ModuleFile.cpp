// The library's own module: the one that holds the address of a function of this library, so
// that the DLL finds itself and not the program that loaded it.
#include "platform/ModuleFile.h"

#include <windows.h>

#include <vector>

namespace varnok::ModuleFile {

std::string path() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&path), &module)) {
    return {};
  }
  // The result fills the whole buffer when the path was cut: grow and ask again.
  for (DWORD size = MAX_PATH;; size *= 2) {
    std::vector<char> buffer(size);
    const DWORD length = GetModuleFileNameA(module, buffer.data(), size);
    if (length == 0) return {};
    if (length < size) return std::string(buffer.data(), length);
  }
}

}  // namespace varnok::ModuleFile
