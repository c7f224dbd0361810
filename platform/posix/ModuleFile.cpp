#include "platform/ModuleFile.h"

#include <dlfcn.h>

#include <filesystem>

namespace varnok::ModuleFile {

std::string path() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&path), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  // Made absolute but with links kept: the loader's name (libvarnok.so.1) survives an upgrade.
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(info.dli_fname, error);
  return error ? std::string(info.dli_fname) : absolute.lexically_normal().string();
}

}  // namespace varnok::ModuleFile
