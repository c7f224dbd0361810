#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include "platform/AutomationError.h"
#include "platform/posix/FileDescriptor.h"
#include "platform/posix/FileErrors.h"
#include "platform/posix/LinkSafePath.h"

namespace varnok::Files {

namespace {

enum class Purpose : std::uint8_t { UseExisting, CreateNew };

// The platform's error for a failed system call on a file.
[[noreturn]] void raiseFor(int error, Purpose purpose) {
  switch (error) {
    case ENOENT:
      throw PlatformError::raise(purpose == Purpose::CreateNew ? PlatformError::kPathNotFound
                                                              : PlatformError::kFileNotFound);
    case ENOTDIR:
      throw PlatformError::raise(PlatformError::kPathNotFound);
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
    case ELOOP:
      throw PlatformError::raise(PlatformError::kPathFileAccessError);
    case ENAMETOOLONG:
    case EINVAL:
      throw PlatformError::raise(PlatformError::kBadFileNameOrNumber);
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      throw PlatformError::raise(PlatformError::kDiskFull);
    default:
      throw PlatformError::raise(PlatformError::kDeviceIoError);
  }
}

// The path as a zero-terminated string; a zero byte inside makes it no file name at all.
std::string checkedPath(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) {
    throw PlatformError::raise(path.empty() ? PlatformError::kPathFileAccessError
                                            : PlatformError::kBadFileNameOrNumber);
  }
  return std::string(path);
}

// Every path is reached by the library's one path rule (platform/posix/LinkSafePath.h), and each
// step then acts by name in the folder so found.
LinkSafePath::Location locate(const std::string& path, Purpose purpose) {
  std::optional<LinkSafePath::Location> location = LinkSafePath::locate(path);
  if (!location) raiseFor(errno, purpose);
  return std::move(*location);
}

// The status of what the location names, the caller may use by the path rule; nullopt, errno
// set, when it is missing or refused.
std::optional<struct stat> statusAt(const LinkSafePath::Location& location) {
  struct stat status {};
  if (::fstatat(location.folder.get(), location.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  // A link here was put in place since the path was resolved.
  if (S_ISLNK(status.st_mode) || !LinkSafePath::mayUse(location, status)) {
    errno = EACCES;
    return std::nullopt;
  }
  return status;
}

std::optional<struct stat> statusOf(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  const std::optional<LinkSafePath::Location> location = LinkSafePath::locate(std::string(path));
  if (location) return statusAt(*location);
  // A path that ends in a folder ("/tmp/", ".").
  if (errno != EISDIR) return std::nullopt;
  const std::optional<LinkSafePath::Location> folder = LinkSafePath::locateFolder(std::string(path));
  if (!folder) return std::nullopt;
  return folder->folderStatus;
}

bool hasNoWriteBit(const struct stat& status) {
  return (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// Refuses to replace or remove a directory or a read-only file.
void checkReplaceable(const struct stat& status) {
  if (S_ISDIR(status.st_mode) || hasNoWriteBit(status)) {
    throw PlatformError::raise(PlatformError::kPathFileAccessError);
  }
}

bool isSpecial(const struct stat& status) {
  return !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

}  // namespace

void raiseCreationError(int error) { raiseFor(error, Purpose::CreateNew); }

bool fileExists(std::string_view path) {
  const auto status = statusOf(path);
  return status && !S_ISDIR(status->st_mode);
}

bool isDirectory(std::string_view path) {
  const auto status = statusOf(path);
  return status && S_ISDIR(status->st_mode);
}

bool isSpecialFile(std::string_view path) {
  const auto status = statusOf(path);
  return status && isSpecial(*status);
}

bool isReadOnly(std::string_view path) {
  const auto status = statusOf(path);
  return status && !S_ISDIR(status->st_mode) && hasNoWriteBit(*status);
}

void deleteFile(std::string_view path) {
  const LinkSafePath::Location location = locate(checkedPath(path), Purpose::UseExisting);
  const auto status = statusAt(location);
  if (!status) raiseFor(errno, Purpose::UseExisting);
  checkReplaceable(*status);
  if (::unlinkat(location.folder.get(), location.name.c_str(), 0) != 0) raiseFor(errno, Purpose::UseExisting);
}

void replaceFile(std::string_view from, std::string_view to) {
  const LinkSafePath::Location source = locate(checkedPath(from), Purpose::UseExisting);
  const LinkSafePath::Location target = locate(checkedPath(to), Purpose::CreateNew);
  if (const auto status = statusAt(target)) {
    checkReplaceable(*status);
    if (isSpecial(*status)) throw PlatformError::raise(PlatformError::kPathFileAccessError);
  } else if (errno != ENOENT || !LinkSafePath::mayCreate(target)) {
    throw PlatformError::raise(PlatformError::kPathFileAccessError);
  }
  if (!statusAt(source)) raiseFor(errno, Purpose::UseExisting);
  if (::renameat(source.folder.get(), source.name.c_str(), target.folder.get(), target.name.c_str()) != 0) {
    raiseFor(errno, Purpose::UseExisting);
  }
}

namespace {

// Hands what `fd` reads to `take`, `pieceSize` bytes at a time: from where the descriptor stands
// (a FIFO included), or `fromStart`, each read at its offset so that the descriptor's own position
// stays where it was. Not zero-filled: every byte handed on was read first.
void readPieces(int fd, std::size_t pieceSize, bool fromStart,
                const std::function<void(std::span<const std::uint8_t>)>& take) {
  const std::unique_ptr<std::uint8_t[]> buffer = std::make_unique_for_overwrite<std::uint8_t[]>(pieceSize);
  const std::span<std::uint8_t> piece(buffer.get(), pieceSize);
  for (off_t offset = 0;;) {
    const ssize_t count = fromStart ? ::pread(fd, piece.data(), piece.size(), offset)
                                    : ::read(fd, piece.data(), piece.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) raiseFor(errno, Purpose::UseExisting);
    if (count == 0) return;
    offset += count;
    take(piece.first(static_cast<std::size_t>(count)));
  }
}

}  // namespace

void readInPieces(std::string_view path, std::size_t pieceSize,
                  const std::function<void(std::span<const std::uint8_t>)>& take) {
  const LinkSafePath::Location location = locate(checkedPath(path), Purpose::UseExisting);
  struct stat status {};
  const FileDescriptor file = LinkSafePath::openExisting(location, O_RDONLY, status);
  if (!file.valid()) raiseFor(errno == ENXIO ? EACCES : errno, Purpose::UseExisting);
  readPieces(file.get(), pieceSize, false, take);
}

std::string parentDirectory(std::string_view path) {
  const std::size_t separator = path.rfind('/');
  if (separator == std::string_view::npos) return ".";
  if (separator == 0) return "/";
  return std::string(path.substr(0, separator));
}

OutputFile OutputFile::create(std::string_view path) {
  const LinkSafePath::Location location = locate(checkedPath(path), Purpose::CreateNew);
  // Opened without truncation, and refused on what the open file turns out to be, so that a
  // refused file stays as it was. Truncation makes ext4 write the file back when it is closed
  // (its guard for files replaced by truncation), and deleting a spooled file then waits for that
  // write: a file that is empty already, as a new temporary file is, is not truncated.
  struct stat status {};
  FileDescriptor opened = LinkSafePath::openExisting(location, O_WRONLY, status);
  if (!opened.valid() && errno == ENOENT) {
    if (!LinkSafePath::mayCreate(location)) raiseFor(errno, Purpose::CreateNew);
    opened = FileDescriptor(::openat(location.folder.get(), location.name.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666));
    if (opened.valid() && ::fstat(opened.get(), &status) != 0) raiseFor(errno, Purpose::UseExisting);
  }
  if (!opened.valid()) raiseFor(errno == ENXIO ? EACCES : errno, Purpose::CreateNew);
  OutputFile file(opened.release());
  checkReplaceable(status);
  if (status.st_size != 0 && ::ftruncate(static_cast<int>(file.descriptor_), 0) != 0) raiseFor(errno, Purpose::UseExisting);
  return file;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (isOpen()) ::close(static_cast<int>(descriptor_));
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (isOpen()) ::close(static_cast<int>(descriptor_));
}

void OutputFile::append(std::span<const std::uint8_t> bytes) {
  if (!isOpen()) throw PlatformError::raise(PlatformError::kBadFileNameOrNumber);
  while (!bytes.empty()) {
    const ssize_t written = ::write(static_cast<int>(descriptor_), bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) raiseFor(written < 0 ? errno : ENOSPC, Purpose::UseExisting);
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
}

void OutputFile::readFromStart(std::size_t pieceSize,
                               const std::function<void(std::span<const std::uint8_t>)>& take) const {
  if (!isOpen()) throw PlatformError::raise(PlatformError::kBadFileNameOrNumber);
  readPieces(static_cast<int>(descriptor_), pieceSize, true, take);
}

void OutputFile::close() {
  if (!isOpen()) return;
  const int descriptor = static_cast<int>(std::exchange(descriptor_, -1));
  if (::close(descriptor) != 0 && errno != EINTR) raiseFor(errno, Purpose::UseExisting);
}

}  // namespace varnok::Files
