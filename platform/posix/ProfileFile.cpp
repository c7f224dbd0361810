// The profile calls over plain files: reads parse the whole file under a shared flock; writes
// parse it under an exclusive flock and replace it atomically by a rename. A missing file comes
// into being whole too, by a link of a complete new file, so a writer that fails or is killed
// part-way never leaves an empty or partial file. Where a new file could not keep the old one's
// owner and group, the writer rewrites the file in place under its lock instead; the readers' lock
// keeps them from seeing that half done.
//
// Only regular files are read or written, and they are opened without waiting: a FIFO, a device
// or a directory answers as a file that can be neither read nor written.
#include "platform/ProfileFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/CodePage.h"
#include "platform/posix/FileDescriptor.h"
#include "platform/posix/ProfileTemporaries.h"
#include "platform/posix/ProfileText.h"

namespace varnok::ProfileFile {
namespace {

// The system's path for an ANSI file name: file names on this system are UTF-8.
std::string systemPath(const char* ansiName) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(ansiName);
  return CodePage::fromAnsiBytes({bytes, std::strlen(ansiName)}).toUtf8();
}

// `sizeHint` is what the file is expected to hold: the string is sized for it once.
std::optional<std::string> readAll(int fd, std::size_t sizeHint) {
  std::string content;
  content.reserve(sizeHint);
  char chunk[65536];
  for (;;) {
    const ssize_t count = ::read(fd, chunk, sizeof chunk);
    if (count == 0) return content;
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    content.append(chunk, static_cast<std::size_t>(count));
  }
}

bool writeAll(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t count = ::write(fd, content.data(), content.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

// `path` opened with `flags` when it names a regular file, with its status; otherwise an invalid
// descriptor. The open itself never waits (a FIFO would wait for a peer, a serial line for its
// carrier); reads and writes of the regular file then wait as usual.
FileDescriptor openRegular(const std::string& path, int flags, struct stat& status) {
  FileDescriptor fd(::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (!fd.valid()) return fd;
  const int statusFlags = ::fcntl(fd.get(), F_GETFL);
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || statusFlags < 0 ||
      ::fcntl(fd.get(), F_SETFL, statusFlags & ~O_NONBLOCK) != 0) {
    errno = EINVAL;
    return FileDescriptor();
  }
  return fd;
}

// The content of a regular file, or nullopt when it is missing or cannot be read. It is read under
// a shared lock, so that a writer rewriting it in place is never seen half done. Where the file
// system has no locks, no writer can rewrite the file in place either, and it is read as it is.
std::optional<std::string> readFile(const std::string& path) {
  struct stat status {};
  const FileDescriptor fd = openRegular(path, O_RDONLY, status);
  if (!fd.valid()) return std::nullopt;
  if (flockRetrying(fd.get(), LOCK_SH) && ::fstat(fd.get(), &status) != 0) return std::nullopt;
  return readAll(fd.get(), static_cast<std::size_t>(status.st_size));
}

std::uint32_t copyOut(std::string_view value, char* buffer, std::uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  const std::size_t count = std::min<std::size_t>(value.size(), size - 1);
  std::memcpy(buffer, value.data(), count);
  buffer[count] = '\0';
  return static_cast<std::uint32_t>(count);
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A file held under an exclusive lock, with the path that names it now (symbolic links resolved).
struct LockedFile {
  FileDescriptor fd;
  std::string path;
  struct stat status {};
};

enum class LockResult { Locked, Missing, Failed };

// Opens and locks the file at `path`, creating it when `create` is set. The lock belongs to the
// file's inode, which a writer replaces by renaming: after waiting for the lock, the path must
// still name the locked inode, or the file was replaced meanwhile and the lock is taken again.
//
// The file is opened for writing: the system then refuses a caller who may not write it, as it
// refuses any writer, and NFS, which emulates flock with record locks, takes an exclusive lock only
// on a descriptor open for writing.
LockResult lockFile(const std::string& path, bool create, LockedFile& locked) {
  for (;;) {
    FileDescriptor fd = openRegular(path, O_RDWR, locked.status);
    if (!fd.valid() && errno == ENOENT) {
      if (!create) return LockResult::Missing;
      fd = openRegular(path, O_RDWR | O_CREAT, locked.status);
    }
    if (!fd.valid() || !flockRetrying(fd.get(), LOCK_EX)) return LockResult::Failed;
    if (::fstat(fd.get(), &locked.status) != 0) return LockResult::Failed;
    char resolved[PATH_MAX];
    struct stat named {};
    if (::realpath(path.c_str(), resolved) == nullptr || ::stat(resolved, &named) != 0) {
      if (errno == ENOENT) continue;  // removed while we waited
      return LockResult::Failed;
    }
    if (!sameFile(named, locked.status)) continue;  // replaced while we waited
    locked.fd = std::move(fd);
    locked.path = resolved;
    return LockResult::Locked;
  }
}

// Flushes the directory of `path`, so that a rename or link in it reaches the disk.
void syncDirectoryOf(const std::string& path) {
  const FileDescriptor directory = ProfileTemporaries::openDirectoryOf(path);
  if (directory.valid()) ::fsync(directory.get());
}

enum class CreateResult { Created, NotLinked, Failed };

// Makes the missing file `path` with `content` in one step: the content goes to a new file
// beside it first, which is then linked under `path`. NotLinked when the link cannot be made:
// something took the name meanwhile, or the file system has no links.
CreateResult createWhole(const std::string& path, std::string_view content) {
  ProfileTemporaries::removeStale(path);
  std::string temporaryPath;
  // Any new file gets 0666 less the umask.
  const FileDescriptor fd = ProfileTemporaries::create(path, 0666, temporaryPath);
  if (!fd.valid()) return CreateResult::Failed;
  CreateResult result = CreateResult::Failed;
  if (writeAll(fd.get(), content) && ::fsync(fd.get()) == 0) {
    result = ::link(temporaryPath.c_str(), path.c_str()) == 0 ? CreateResult::Created
                                                               : CreateResult::NotLinked;
  }
  ::unlink(temporaryPath.c_str());
  if (result == CreateResult::Created) syncDirectoryOf(path);
  return result;
}

// Writes `content` over the locked file itself, which keeps its owner, group, mode and links.
// Readers wait for the lock, so none sees it half done; only a writer killed part-way could leave
// it so, which is why a replacement by rename is preferred wherever it can keep the owner.
bool rewriteInPlace(const LockedFile& file, std::string_view content) {
  const int fd = file.fd.get();
  const auto size = static_cast<off_t>(content.size());
  // Room for a longer content is taken first where the file system can, so that a full disk
  // refuses the write before any byte of the file changes.
  if (size > file.status.st_size && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    return false;
  }
  return ::lseek(fd, 0, SEEK_SET) == 0 && writeAll(fd, content) && ::ftruncate(fd, size) == 0 &&
         ::fsync(fd) == 0;
}

// Writes `content` to a temporary file beside the locked file, flushes it, gives it the old
// file's owner, group and permission bits, and renames it over the locked file. Only a privileged
// caller may give a file to another owner, or to a group it is not in; where the new file cannot
// have the old owner and group, or the caller may write the file but not its folder, the file is
// rewritten in place instead, so that it keeps them.
bool replaceFile(const LockedFile& file, std::string_view content) {
  std::string temporaryPath;
  const FileDescriptor fd = ProfileTemporaries::create(file.path, 0600, temporaryPath);
  if (!fd.valid()) return errno == EACCES && rewriteInPlace(file, content);
  if (::fchown(fd.get(), file.status.st_uid, file.status.st_gid) != 0) {
    ::unlink(temporaryPath.c_str());
    return rewriteInPlace(file, content);
  }
  const bool written = writeAll(fd.get(), content) &&
                       ::fchmod(fd.get(), file.status.st_mode & 07777) == 0 &&
                       ::fsync(fd.get()) == 0 &&
                       ::rename(temporaryPath.c_str(), file.path.c_str()) == 0;
  if (!written) {
    ::unlink(temporaryPath.c_str());
    return false;
  }
  // The rename itself reaches the disk with the directory.
  syncDirectoryOf(file.path);
  return true;
}

bool isWritable(const struct stat& status) {
  return S_ISREG(status.st_mode) && (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

enum class Change { SetValue, DeleteKey, DeleteSection };

bool changeFile(const std::string& path, Change change, std::string_view section,
                std::string_view key, std::string_view value) {
  // A missing file is created whole: with the section and key of a value, empty for a deletion.
  // Where no link can be made (another writer was first, the name is a symbolic link to a missing
  // file, the file system has no links), the file is opened, created if need be, and changed
  // under the lock as any other.
  LockedFile file;
  LockResult locked = lockFile(path, false, file);
  if (locked == LockResult::Missing) {
    const std::string created =
        change == Change::SetValue ? ProfileText::Document("").withValue(section, key, value) : "";
    switch (createWhole(path, created)) {
      case CreateResult::Created: return true;
      case CreateResult::Failed: return false;
      case CreateResult::NotLinked: locked = lockFile(path, true, file); break;
    }
  }
  if (locked != LockResult::Locked) return false;
  if (!isWritable(file.status)) return false;
  // Temporary files that killed writers left beside the file go before this writer adds its own.
  ProfileTemporaries::removeStale(file.path, &file.status);
  const std::optional<std::string> content =
      readAll(file.fd.get(), static_cast<std::size_t>(file.status.st_size));
  if (!content) return false;
  const ProfileText::Document document(*content);
  std::string changed;
  switch (change) {
    case Change::SetValue: changed = document.withValue(section, key, value); break;
    case Change::DeleteKey: changed = document.withoutKey(section, key); break;
    case Change::DeleteSection: changed = document.withoutSection(section); break;
  }
  return changed == *content || replaceFile(file, changed);
}

}  // namespace

std::uint32_t readProfileString(const char* sectionName, const char* keyName,
                                const char* defaultValue, char* buffer, std::uint32_t size,
                                const char* fileName) {
  const std::string_view fallback = defaultValue == nullptr ? "" : defaultValue;
  if (sectionName == nullptr || keyName == nullptr || fileName == nullptr || *fileName == '\0') {
    return copyOut(fallback, buffer, size);
  }
  const std::optional<std::string> content = readFile(systemPath(fileName));
  if (!content) return copyOut(fallback, buffer, size);
  const std::optional<std::string_view> value =
      ProfileText::findValue(*content, sectionName, keyName);
  return copyOut(value.value_or(fallback), buffer, size);
}

bool writeProfileString(const char* sectionName, const char* keyName, const char* value,
                        const char* fileName) {
  if (sectionName == nullptr || fileName == nullptr || *fileName == '\0') return false;
  const std::string path = systemPath(fileName);
  if (keyName == nullptr) return changeFile(path, Change::DeleteSection, sectionName, {}, {});
  if (value == nullptr) return changeFile(path, Change::DeleteKey, sectionName, keyName, {});
  return changeFile(path, Change::SetValue, sectionName, keyName, value);
}

}  // namespace varnok::ProfileFile
