// Text files opened for appending, over the Win32 file API with ANSI paths. The handle lives in
// the int the header keeps: Windows handles carry 32 significant bits on every target
// (HandleToLong/LongToHandle), and an invalid handle is -1.
#include "platform/AppendFile.h"

#include <vector>

#include "platform/CodePage.h"
#include "platform/win/SystemErrors.h"

namespace varnok {
namespace {

using win::FileUse;

[[noreturn]] void raiseError(std::int32_t number) { throw PlatformError::raise(number); }

std::string ansiPath(const Text& path) {
  const std::vector<std::uint8_t> bytes = CodePage::toAnsiBytes(path);
  return {bytes.begin(), bytes.end()};
}

}  // namespace

AppendFile::AppendFile(const Text& path) {
  const std::string name = ansiPath(path);
  if (name.empty() || name.find('\0') != std::string::npos) {
    raiseError(PlatformError::kBadFileNameOrNumber);
  }
  const DWORD attributes = win::attributesOf(name.c_str());
  if (win::isDirectoryAttribute(attributes)) raiseError(PlatformError::kPathFileAccessError);
  // Read-only by its attribute, even for a caller the system would let through.
  if (win::isReadOnlyAttribute(attributes)) raiseError(PlatformError::kPermissionDenied);
  const HANDLE file = CreateFileA(name.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) win::raiseLastError(FileUse::Append);
  fd_ = HandleToLong(file);
}

AppendFile::~AppendFile() {
  if (fd_ != -1) CloseHandle(LongToHandle(fd_));
}

void AppendFile::writeLine(const Text& line) {
  std::vector<std::uint8_t> bytes = CodePage::toAnsiBytes(line);
  bytes.push_back('\r');
  bytes.push_back('\n');
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    if (!WriteFile(LongToHandle(fd_), bytes.data() + done, static_cast<DWORD>(bytes.size() - done),
                   &written, nullptr)) {
      win::raiseLastError(FileUse::Append);
    }
    if (written == 0) raiseError(PlatformError::kDiskFull);
    done += written;
  }
}

void AppendFile::close() {
  const int fd = fd_;
  fd_ = -1;
  if (fd != -1 && !CloseHandle(LongToHandle(fd))) win::raiseLastError(FileUse::Append);
}

}  // namespace varnok
