// The profile calls over plain files, reached only by the library's one path rule
// (platform/posix/LinkSafePath.h): writes parse the file under an exclusive flock and
// replace it atomically by a rename in the folder they resolved. A missing file comes into being
// whole too, by a link of a complete new file, so a writer that fails or is killed at any moment
// never leaves an empty, partial or mixed file, and readers need no lock. A write that could not be
// made so (the new file could not keep the old one's owner and group, or the folder may not be
// written) is refused.
//
// Only regular files are read or written, and they are opened without waiting: a FIFO, a device
// or a directory answers as a file that can be neither read nor written.
#include "platform/ProfileFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "platform/CodePage.h"
#include "platform/posix/FileDescriptor.h"
#include "platform/posix/ForkClosed.h"
#include "platform/posix/LinkSafePath.h"
#include "platform/posix/ProfileTemporaries.h"
#include "platform/posix/ProfileText.h"

namespace varnok::ProfileFile {
namespace {

// The system's path for an ANSI file name: file names on this system are UTF-8.
std::string systemPath(const char* ansiName) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(ansiName);
  return CodePage::fromAnsiBytes({bytes, std::strlen(ansiName)}).toUtf8();
}

// The largest INI file read or written: a call's memory is a few times the file's size, and
// another user's file (sparse, taking no disk) must not decide how much memory a call takes.
constexpr std::size_t kMaxFileSize = std::size_t{16} * 1024 * 1024;

// The content of `fd`, a regular file of `expectedSize` bytes when it was opened. A read that asks
// for a byte more than that and gets exactly the file meets its end in one system call; a file
// that grew meanwhile, or a file system that answers in shorter pieces, is read on to its end.
// Nullopt for a file of more than kMaxFileSize bytes, read no further than that.
std::optional<std::string> readAll(int fd, std::size_t expectedSize) {
  if (expectedSize > kMaxFileSize) return std::nullopt;
  std::string content(expectedSize + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == content.size()) {
      if (content.size() > kMaxFileSize) return std::nullopt;
      content.resize(std::min(content.size() * 2, kMaxFileSize + 1));
    }
    const ssize_t count = ::read(fd, content.data() + filled, content.size() - filled);
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    filled += static_cast<std::size_t>(count);
    if (count == 0 || (filled == expectedSize && filled < content.size())) break;
  }
  content.resize(filled);
  return content;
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

// How long a write call waits for other holders of the file's lock, in all. Writers hold it only
// while they read, change and replace the file, a matter of milliseconds; but anyone who may read
// the file can take it too, and anyone who may write its folder can keep renaming fresh locked
// files over it, so the whole call has one deadline: a write that cannot get the lock in time
// fails, as a write of a file in use does, and leaves the file as it was.
constexpr std::chrono::milliseconds kLockLimit{10000};

using Deadline = std::chrono::steady_clock::time_point;

// The existing file of `location`, opened with `flags` when the path rule lets the caller use it
// and it is a regular file, with its status; otherwise an invalid descriptor, errno set. A link is
// never followed here (the path was resolved before), and the open itself never waits (a FIFO
// would wait for a peer, a serial line for its carrier).
ForkClosed::Descriptor openRegular(const LinkSafePath::Location& location, int flags,
                                   struct stat& status) {
  return ForkClosed::Descriptor(
      [&] { return LinkSafePath::openExisting(location, flags, status).release(); });
}

// The content of a regular file, or nullopt when it is missing, refused or cannot be read. Writers
// replace the file whole, by a rename, so a reader needs no lock: it reads the old file or the new.
std::optional<std::string> readFile(const std::string& path) {
  struct stat status {};
  const std::optional<LinkSafePath::Location> location = LinkSafePath::locate(path);
  if (!location) return std::nullopt;
  const ForkClosed::Descriptor fd = openRegular(*location, O_RDONLY, status);
  if (!fd.valid()) return std::nullopt;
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

// A file held under an exclusive lock, in the folder it was found in.
struct LockedFile {
  LinkSafePath::Location location;
  ForkClosed::Descriptor fd;
  struct stat status {};
};

enum class LockResult : std::uint8_t { Locked, Missing, Failed };

// Opens and locks the file of `location`. The lock belongs to the file's inode, which a writer
// replaces by renaming: after waiting for the lock, the name must still name the locked inode, or
// the file was replaced meanwhile and the lock is taken again.
//
// The file is opened for writing: the system then refuses a caller who may not write it, as it
// refuses any writer, and NFS, which emulates flock with record locks, takes an exclusive lock only
// on a descriptor open for writing.
//
// A file whose second name is a temporary name that a writer killed between linking and removing
// it left there is the caller's own: that name goes first, as the next writer removes it anyway.
LockResult lockFile(LinkSafePath::Location& location, LockedFile& locked, Deadline deadline) {
  bool staleNamesRemoved = false;
  for (;;) {
    ForkClosed::Descriptor fd = openRegular(location, O_RDWR, locked.status);
    if (!fd.valid() && errno == EACCES && !staleNamesRemoved && S_ISREG(locked.status.st_mode) &&
        locked.status.st_nlink > 1 && locked.status.st_uid == ::geteuid()) {
      ProfileTemporaries::removeStale(location.folder.get(), location.name, &locked.status);
      staleNamesRemoved = true;
      continue;
    }
    if (!fd.valid()) return errno == ENOENT ? LockResult::Missing : LockResult::Failed;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (!ProfileTemporaries::lockWithin(fd.get(), LOCK_EX, std::max(left, std::chrono::milliseconds(0))) ||
        ::fstat(fd.get(), &locked.status) != 0) {
      return LockResult::Failed;
    }
    struct stat named {};
    if (::fstatat(location.folder.get(), location.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed while we waited
      return LockResult::Failed;
    }
    if (!sameFile(named, locked.status)) continue;  // replaced while we waited
    locked.fd = std::move(fd);
    locked.location = std::move(location);
    return LockResult::Locked;
  }
}

// Flushes `folder`, so that a rename or link in it reaches the disk.
void syncFolder(int folder) {
  const FileDescriptor readable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (readable.valid()) ::fsync(readable.get());
}

enum class CreateResult : std::uint8_t { Created, NameTaken, Failed };

// Makes the missing file of `location` with `content` in one step: the content goes to a new
// file in the folder first, which is then linked under the name. NameTaken when something took
// the name meanwhile.
CreateResult createWhole(const LinkSafePath::Location& location, std::string_view content) {
  if (!LinkSafePath::mayCreate(location)) return CreateResult::Failed;
  const int folder = location.folder.get();
  ProfileTemporaries::removeStale(folder, location.name);
  // Any new file gets 0666 less the umask.
  std::optional<ProfileTemporaries::Temporary> temporary =
      ProfileTemporaries::create(folder, location.name, 0666);
  if (!temporary) return CreateResult::Failed;
  CreateResult result = CreateResult::Failed;
  if (writeAll(temporary->fd.get(), content) && ::fsync(temporary->fd.get()) == 0) {
    if (ProfileTemporaries::linkAs(folder, *temporary, location.name)) {
      result = CreateResult::Created;
    } else if (errno == EEXIST) {
      result = CreateResult::NameTaken;
    }
  }
  ProfileTemporaries::discard(folder, *temporary);
  if (result == CreateResult::Created) syncFolder(folder);
  return result;
}

// Writes `content` to a new file in the locked file's folder, flushes it, gives it the old file's
// owner, group and permission bits (without set-user-ID, set-group-ID and sticky bits, which the
// system drops too when another writes a file), and renames it over the locked file, so that a reader or a
// writer killed at any moment finds the old content or the new, never a mix. A caller that cannot
// give a new file the old owner and group (anyone but root writing another user's file, or a file
// of a group the caller is not in) or may not write the folder cannot replace the file so, and
// leaves it as it was.
bool replaceFile(const LockedFile& file, std::string_view content, const std::string& path) {
  const int folder = file.location.folder.get();
  std::optional<ProfileTemporaries::Temporary> temporary =
      ProfileTemporaries::create(folder, file.location.name, 0600);
  if (!temporary) return false;
  const int fd = temporary->fd.get();
  bool replaced = ::fchown(fd, file.status.st_uid, file.status.st_gid) == 0 &&
                  writeAll(fd, content) && ::fchmod(fd, file.status.st_mode & 0777) == 0 &&
                  ::fsync(fd) == 0 &&
                  // A folder swapped for another since it was resolved is not written to.
                  LinkSafePath::stillNames(file.location, path) &&
                  ProfileTemporaries::renameOver(folder, *temporary, file.location.name);
  ProfileTemporaries::discard(folder, *temporary);
  // The rename itself reaches the disk with the folder.
  if (replaced) syncFolder(folder);
  return replaced;
}

bool isWritable(const struct stat& status) {
  return S_ISREG(status.st_mode) && (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

enum class Change : std::uint8_t { SetValue, DeleteKey, DeleteSection };

// A missing file is created whole: with the section and key of a value, empty for a deletion.
// Where another writer was first, the file it made is opened and changed under the lock as any
// other. A name that is a link to a missing file is not created: that would make a file where the
// link points.
LockResult lockOrCreate(const std::string& path, Change change, std::string_view section,
                        std::string_view key, std::string_view value, LockedFile& file,
                        std::chrono::milliseconds lockLimit) {
  constexpr int kAttempts = 8;
  const Deadline deadline = std::chrono::steady_clock::now() + lockLimit;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::optional<LinkSafePath::Location> location = LinkSafePath::locate(path);
    if (!location) return LockResult::Failed;
    const LockResult locked = lockFile(*location, file, deadline);
    if (locked != LockResult::Missing) return locked;
    const std::string created =
        change == Change::SetValue ? ProfileText::Document("").withValue(section, key, value) : "";
    switch (createWhole(*location, created)) {
      case CreateResult::Created: return LockResult::Missing;
      case CreateResult::Failed: return LockResult::Failed;
      case CreateResult::NameTaken: break;
    }
  }
  return LockResult::Failed;
}

bool changeFile(const std::string& path, Change change, std::string_view section,
                std::string_view key, std::string_view value, LockWait wait = LockWait::Bounded) {
  LockedFile file;
  const LockResult locked = lockOrCreate(path, change, section, key, value, file,
                                         wait == LockWait::None ? std::chrono::milliseconds(0) : kLockLimit);
  if (locked == LockResult::Missing) return true;  // created whole, with the change
  if (locked != LockResult::Locked) return false;
  if (!isWritable(file.status)) return false;
  // Temporary files that killed writers left beside the file go before this writer adds its own.
  ProfileTemporaries::removeStale(file.location.folder.get(), file.location.name, &file.status);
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
  return changed == *content || replaceFile(file, changed, path);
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
                        const char* fileName, LockWait wait) {
  if (sectionName == nullptr || fileName == nullptr || *fileName == '\0') return false;
  const std::string path = systemPath(fileName);
  if (keyName == nullptr) return changeFile(path, Change::DeleteSection, sectionName, {}, {});
  if (value == nullptr) return changeFile(path, Change::DeleteKey, sectionName, keyName, {});
  return changeFile(path, Change::SetValue, sectionName, keyName, value, wait);
}

}  // namespace varnok::ProfileFile
