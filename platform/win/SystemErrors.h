// The platform's automation errors for the Win32 error codes of file calls.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/AutomationError.h"

namespace varnok::win {

// What the failing call was doing, which decides between errors of the same cause.
enum class FileUse {
  Existing,   // reading or removing a file that should be there
  Create,     // creating or emptying a file to write
  Append,     // opening a text file for appending lines
};

inline std::int32_t platformErrorOf(DWORD error, FileUse use) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return use == FileUse::Existing ? PlatformError::kFileNotFound : PlatformError::kPathNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return use == FileUse::Append ? PlatformError::kPermissionDenied
                                    : PlatformError::kPathFileAccessError;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return PlatformError::kDiskFull;
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
      return PlatformError::kBadFileNameOrNumber;
    default:
      return use == FileUse::Append ? PlatformError::kPathFileAccessError
                                    : PlatformError::kDeviceIoError;
  }
}

[[noreturn]] inline void raiseLastError(FileUse use) {
  throw PlatformError::raise(platformErrorOf(GetLastError(), use));
}

// The attributes of whatever exists at `path`, or INVALID_FILE_ATTRIBUTES.
inline DWORD attributesOf(const char* path) { return GetFileAttributesA(path); }

inline bool isDirectoryAttribute(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A file (not a directory) with the read-only attribute.
inline bool isReadOnlyAttribute(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && !isDirectoryAttribute(attributes) &&
         (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

}  // namespace varnok::win
