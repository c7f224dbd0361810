// Temporary files through the platform's GetTempPathA and GetTempFileNameA.
#include "platform/TempFiles.h"

#include <windows.h>

#include <vector>

namespace varnok::TempFiles {
namespace {

// The directory buffer the callers of the temporary directory work with.
constexpr DWORD kDirectoryBufferSize = 256;

}  // namespace

std::string directory() {
  std::vector<char> buffer(kDirectoryBufferSize);
  DWORD length = GetTempPathA(kDirectoryBufferSize, buffer.data());
  if (length >= kDirectoryBufferSize) {
    // Too long for the usual buffer: the result then says how much room the path needs, and the
    // caller sees the whole path and decides.
    buffer.resize(length + 1);
    length = GetTempPathA(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length >= buffer.size()) return {};
  }
  return std::string(buffer.data(), length);
}

// The platform makes the name unique (unique number 0) and creates the file only if no file of
// that name exists. It takes at most three characters of the prefix and writes up to MAX_PATH
// characters. The file gets the permissions of the directory it is made in, which for the
// system's temporary directory is its user's own.
std::string createUnique(std::string_view directory, std::string_view prefix, Permissions) {
  if (directory.find('\0') != std::string_view::npos || prefix.find('\0') != std::string_view::npos) {
    return {};
  }
  const std::string base(directory.empty() ? "." : directory);
  char path[MAX_PATH + 1] = {};
  if (GetTempFileNameA(base.c_str(), std::string(prefix).c_str(), 0, path) == 0) return {};
  return path;
}

std::optional<OpenFile> createUniqueOpen(std::string_view directory, std::string_view prefix,
                                         Permissions permissions) {
  const std::string path = createUnique(directory, prefix, permissions);
  if (path.empty()) return std::nullopt;
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DeleteFileA(path.c_str());
    return std::nullopt;
  }
  return OpenFile{path, Files::OutputFile::adopt(reinterpret_cast<std::intptr_t>(file))};
}

}  // namespace varnok::TempFiles
