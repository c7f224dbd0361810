#include "platform/AppendFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "platform/AutomationError.h"
#include "platform/CodePage.h"
#include "platform/posix/FileDescriptor.h"
#include "platform/posix/LinkSafePath.h"

namespace varnok {
namespace {

std::int32_t errorNumberOf(int systemError) {
  switch (systemError) {
    case ENOENT:
    case ENOTDIR: return PlatformError::kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY: return PlatformError::kPermissionDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return PlatformError::kDiskFull;
    case ENAMETOOLONG:
    case EINVAL: return PlatformError::kBadFileNameOrNumber;
    case EIO: return PlatformError::kDeviceIoError;
    default: return PlatformError::kPathFileAccessError;
  }
}

[[noreturn]] void raiseSystemError(int systemError) {
  throw PlatformError::raise(errorNumberOf(systemError));
}

bool hasWriteBits(mode_t mode) { return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0; }


// Opens the log `path` for appending, reached only by the library's one path rule
// (platform/posix/LinkSafePath.h). A missing log is created, but never through a link (that would
// make a file where the link points) nor in another user's folder. The open never waits (a FIFO
// would wait for a reader), and anything but a regular file is refused as a log that cannot be
// opened.
int openForAppending(const std::string& path, int& refusal) {
  const std::optional<LinkSafePath::Location> location = LinkSafePath::locate(path);
  if (!location) {
    refusal = errno;
    return -1;
  }
  constexpr int kAttempts = 8;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    struct stat status {};
    FileDescriptor existing = LinkSafePath::openExisting(*location, O_WRONLY | O_APPEND, status);
    if (existing.valid()) {
      if (!hasWriteBits(status.st_mode)) {
        refusal = EACCES;  // read-only by its mode, even for a caller the system would let through
        return -1;
      }
      return existing.release();
    }
    if (errno != ENOENT) {
      refusal = errno;
      return -1;
    }
    if (!LinkSafePath::mayCreate(*location)) {
      refusal = errno;
      return -1;
    }
    const int made = ::openat(location->folder.get(), location->name.c_str(),
                              O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                              0666);
    if (made >= 0) return made;
    if (errno != EEXIST) {
      refusal = errno;
      return -1;
    }
    // Another writer made it meanwhile: it is opened as any existing log.
  }
  refusal = EACCES;
  return -1;
}

}  // namespace

AppendFile::AppendFile(const Text& path) {
  const std::string systemPath = path.toUtf8();
  if (systemPath.empty()) raiseSystemError(EINVAL);
  int refusal = 0;
  fd_ = openForAppending(systemPath, refusal);
  if (fd_ < 0) raiseSystemError(refusal);
}

AppendFile::~AppendFile() {
  if (fd_ >= 0) ::close(fd_);
}

void AppendFile::writeLine(const Text& line) {
  std::vector<std::uint8_t> bytes = CodePage::toAnsiBytes(line);
  bytes.push_back('\r');
  bytes.push_back('\n');
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = ::write(fd_, bytes.data() + written, bytes.size() - written);
    if (count < 0) {
      if (errno == EINTR) continue;
      raiseSystemError(errno);
    }
    written += static_cast<std::size_t>(count);
  }
}

void AppendFile::close() {
  const int fd = fd_;
  fd_ = -1;
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) raiseSystemError(errno);
}

}  // namespace varnok
