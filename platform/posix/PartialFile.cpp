// Partial files on POSIX systems: owner-only and locked while they are written, removed by the next
// maker in their folder when the process that wrote them died (see platform/PartialFile.h).
#include "platform/PartialFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <utility>

#include "platform/Files.h"
#include "platform/posix/FileDescriptor.h"
#include "platform/posix/FileErrors.h"
#include "platform/posix/RandomNames.h"

namespace varnok {
namespace {

constexpr std::string_view kSuffix = ".tmp";
constexpr mode_t kOwnerOnly = 0600;
constexpr mode_t kNewFileMode = 0666;
// Without /proc, a new file is made as under the strictest usual umask: owner-only.
constexpr mode_t kFallbackUmask = 077;
constexpr int kAttempts = 100;

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `status` may be a partial file that this user made: a regular file of the caller's
// effective user with its one name. A hard link another user planted has two.
bool mayBeOwnPartial(const struct stat& status) {
  return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && status.st_nlink == 1;
}

// Removes `name` from `folder` when it is a partial file of the caller that no live maker holds.
void removeIfStale(int folder, const char* name) {
  struct stat seen {};
  if (::fstatat(folder, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !mayBeOwnPartial(seen)) return;
  // Opened for writing, since some file systems (NFS) grant an exclusive flock only then; never
  // through a link, and never waiting on a file that turned into something else meanwhile.
  const FileDescriptor file(
      ::openat(folder, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat opened {};
  if (!file.valid() || ::fstat(file.get(), &opened) != 0 || !sameFile(seen, opened) ||
      !mayBeOwnPartial(opened)) {
    return;
  }
  if (!flockRetrying(file.get(), LOCK_EX | LOCK_NB)) return;  // its maker is alive
  // A maker that finished after the file was opened here moved it on before letting go of its
  // lock: the name then names another file, or none.
  struct stat now {};
  if (::fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(now, opened)) return;
  ::unlinkat(folder, name, 0);
}

// A folder that the caller may write but not read holds nothing that it could find.
void removeStalePartials(const std::string& folderPath, std::string_view prefix) {
  const int listing = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* entries = ::fdopendir(listing);
  if (entries == nullptr) {
    ::close(listing);
    return;
  }
  while (const dirent* entry = ::readdir(entries)) {
    if (RandomNames::isRandomName(entry->d_name, prefix, kSuffix)) {
      removeIfStale(::dirfd(entries), entry->d_name);
    }
  }
  ::closedir(entries);
}

struct MadePartial {
  std::string name;
  FileDescriptor file;  // for the writes
  FileDescriptor held;  // a second descriptor that holds the flock
};

// The lock of a new partial file; false when a cleaner took it first (and so removes the file).
// A file system without flock leaves the file unlocked, and cleaners, which cannot lock it either,
// leave it alone.
bool lockNewPartial(int held) {
  return flockRetrying(held, LOCK_EX | LOCK_NB) || errno != EWOULDBLOCK;
}

// A new, owner-only, locked partial file in `folder`. A cleaner that ran between the making of a
// file and its lock has removed it (its link count is then 0) or is about to: a new one is made.
MadePartial makePartial(int folder, std::string_view prefix) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    MadePartial made{RandomNames::randomName(prefix, kSuffix), FileDescriptor(), FileDescriptor()};
    made.file = FileDescriptor(::openat(folder, made.name.c_str(),
                                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                        kOwnerOnly));
    if (!made.file.valid()) {
      if (errno == EEXIST) continue;
      Files::raiseCreationError(errno);
    }
    made.held = FileDescriptor(::fcntl(made.file.get(), F_DUPFD_CLOEXEC, 0));
    if (!made.held.valid()) {
      const int error = errno;
      ::unlinkat(folder, made.name.c_str(), 0);
      Files::raiseCreationError(error);
    }
    if (!lockNewPartial(made.held.get())) continue;
    struct stat status {};
    if (::fstat(made.file.get(), &status) != 0 || status.st_nlink == 0) continue;
    // Exactly owner-only, whatever the umask took away: a stricter one would keep cleaners of
    // a non-root caller from opening the file for its lock.
    if (::fchmod(made.file.get(), kOwnerOnly) != 0) {
      const int error = errno;
      ::unlinkat(folder, made.name.c_str(), 0);
      Files::raiseCreationError(error);
    }
    return made;
  }
  Files::raiseCreationError(EEXIST);
}

// The process's umask, read without changing it: umask(2) can only be read by setting it, which
// would change it for every thread meanwhile.
mode_t processUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("Umask:")) continue;
    const char* digits = line.c_str() + std::string_view("Umask:").size();
    char* end = nullptr;
    const unsigned long mask = std::strtoul(digits, &end, 8);
    if (end != digits) return static_cast<mode_t>(mask) & 0777;
  }
  return kFallbackUmask;
}

// Gives the file open at `descriptor` the permission bits of the file at `target` and, where the
// caller may, its owner and group; over no file, those of a new file of the caller.
void takePermissionsOf(int descriptor, const std::string& target) {
  struct stat old {};
  mode_t mode = kNewFileMode & ~processUmask();
  if (::stat(target.c_str(), &old) == 0) {
    // Owner and group first, since changing them drops set-ID bits; the bits come after. A caller
    // that may not give the owner may still give a group it is in.
    // Where neither can be given, the file stays the caller's own.
    if (::fchown(descriptor, old.st_uid, old.st_gid) != 0 &&
        ::fchown(descriptor, static_cast<uid_t>(-1), old.st_gid) != 0) {
      errno = 0;
    }
    mode = old.st_mode & 0777;
  }
  if (::fchmod(descriptor, mode) != 0) Files::raiseCreationError(errno);
}

}  // namespace

PartialFile::PartialFile(std::string target, std::string_view prefix) : target_(std::move(target)) {
  // As Files does: an empty path names no file to replace, a zero byte makes a name no name.
  if (target_.empty()) Files::raiseCreationError(EACCES);
  if (target_.find('\0') != std::string::npos) Files::raiseCreationError(EINVAL);
  const std::string folderPath = Files::parentDirectory(target_);
  removeStalePartials(folderPath, prefix);
  // O_PATH: making a file needs the right to write and search the folder, not to read it.
  const FileDescriptor folder(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) Files::raiseCreationError(errno);
  MadePartial made = makePartial(folder.get(), prefix);
  std::string path = folderPath == "/" ? "/" + made.name : folderPath + "/" + made.name;
  file_.emplace(std::move(path), Files::OutputFile::adopt(made.file.release()));
  lock_ = made.held.release();
}

PartialFile::~PartialFile() {
  // The file goes before its lock, so that no cleaner can take it for a dead maker's meanwhile.
  file_.reset();
  if (lock_ >= 0) ::close(static_cast<int>(lock_));
}

void PartialFile::replaceTarget() {
  file_->close();
  takePermissionsOf(static_cast<int>(lock_), target_);
  Files::replaceFile(file_->path(), target_);
  file_->keep();
}

}  // namespace varnok
