// The profile calls are the platform's own: GetPrivateProfileStringA and
// WritePrivateProfileStringA, with the platform's INI syntax, caching and file locations. Two
// answers are given here: the null section or key name of a read gives the default (the platform
// would list the file's section or key names instead, which no caller of this layer asks for),
// and a file with the read-only attribute is never written.
#include "platform/ProfileFile.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "platform/win/SystemErrors.h"

namespace varnok::ProfileFile {
namespace {

std::uint32_t copyDefault(const char* defaultValue, char* buffer, std::uint32_t size) {
  const char* value = defaultValue != nullptr ? defaultValue : "";
  const std::size_t length = std::min<std::size_t>(std::strlen(value), size - 1);
  std::memcpy(buffer, value, length);
  buffer[length] = '\0';
  return static_cast<std::uint32_t>(length);
}

}  // namespace

std::uint32_t readProfileString(const char* sectionName, const char* keyName,
                                const char* defaultValue, char* buffer, std::uint32_t size,
                                const char* fileName) {
  if (buffer == nullptr || size == 0) return 0;
  if (sectionName == nullptr || keyName == nullptr) {
    return copyDefault(defaultValue, buffer, size);
  }
  return GetPrivateProfileStringA(sectionName, keyName, defaultValue != nullptr ? defaultValue : "",
                                  buffer, size, fileName);
}

// The system's own profile functions keep their own locks: `wait` is not theirs to heed.
bool writeProfileString(const char* sectionName, const char* keyName, const char* value,
                        const char* fileName, LockWait /*wait*/) {
  // A read-only file stays as it is for every caller, also for one that the system would let
  // write it anyway (an administrator, or root under Wine).
  if (fileName != nullptr && win::isReadOnlyAttribute(win::attributesOf(fileName))) return false;
  return WritePrivateProfileStringA(sectionName, keyName, value, fileName) != FALSE;
}

}  // namespace varnok::ProfileFile
