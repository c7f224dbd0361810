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
#include <optional>
#include <utility>

#include "platform/AutomationError.h"
#include "platform/Files.h"
#include "platform/posix/FileDescriptor.h"
#include "platform/posix/FileErrors.h"
#include "platform/posix/ForkClosed.h"
#include "platform/posix/LinkSafePath.h"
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
void removeStalePartials(int folder, std::string_view prefix) {
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

// The lock of a new partial file; false when a cleaner took it first (and so removes the file).
// A file system without flock leaves the file unlocked, and cleaners, which cannot lock it either,
// leave it alone.
bool lockNewPartial(int held) {
  return flockRetrying(held, LOCK_EX | LOCK_NB) || errno != EWOULDBLOCK;
}

// The names an unnamed partial file takes for the instant between being linked into its folder
// and being renamed over its target: "Finishing", zeros and a slot number fill the 16 characters
// of a random part, so they have the partial files' form. A few fixed names, so that the next
// download into the folder can look for those a download killed in that instant left, by name,
// without reading the folder.
constexpr int kFinishingSlots = 4;

std::string finishingName(std::string_view prefix, int slot) {
  return std::string(prefix) + "Finishing000000" + std::to_string(slot) + std::string(kSuffix);
}

void removeStaleFinishing(int folder, std::string_view prefix) {
  for (int slot = 0; slot < kFinishingSlots; ++slot) {
    removeIfStale(folder, finishingName(prefix, slot).c_str());
  }
}

std::string procPathOf(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

struct MadePartial {
  std::string name;             // empty while the file has none
  FileDescriptor file;          // for the writes
  ForkClosed::Descriptor held;  // an open file of its own that holds the flock
};

// A new, owner-only partial file in `folder` without a name (O_TMPFILE): nobody can reach it, and
// a download killed while it writes leaves nothing. Its second open file, which keeps it once the
// writes are closed, holds the lock it needs once it has a name. Nullopt where the file system
// (or a missing /proc, through which it is reopened and linked) has no unnamed files.
std::optional<MadePartial> makeUnnamed(int folder) {
  static const bool procMounted = ::access("/proc/self/fd", X_OK) == 0;
  if (!procMounted) return std::nullopt;
  MadePartial made{std::string(), FileDescriptor(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kOwnerOnly)),
                   ForkClosed::Descriptor()};
  if (!made.file.valid()) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return std::nullopt;
    Files::raiseCreationError(errno);
  }
  // Owner-only whatever the umask took away, as a named partial file.
  if (::fchmod(made.file.get(), kOwnerOnly) != 0) Files::raiseCreationError(errno);
  made.held = ForkClosed::Descriptor(
      [&] { return ::open(procPathOf(made.file.get()).c_str(), O_WRONLY | O_CLOEXEC); });
  if (!made.held.valid() || !lockNewPartial(made.held.get())) Files::raiseCreationError(errno);
  return made;
}

// Gives the unnamed partial file held at `held` a name in `folder`: a free finishing name, or a
// random one where another took them all.
std::string nameUnnamed(int folder, int held, std::string_view prefix) {
  const std::string source = procPathOf(held);
  for (int attempt = 0; attempt < kFinishingSlots + kAttempts; ++attempt) {
    std::string name = attempt < kFinishingSlots ? finishingName(prefix, attempt)
                                                 : RandomNames::randomName(prefix, kSuffix);
    if (::linkat(AT_FDCWD, source.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return name;
    if (errno != EEXIST) Files::raiseCreationError(errno);
  }
  Files::raiseCreationError(EEXIST);
}


// Opens the partial file `name` a second time, for its lock: an open file of its own, so that the
// lock goes with this descriptor alone, which fork children close. Open for writing, since some
// file systems (NFS) grant an exclusive flock only then. Invalid when the name no longer
// names the file open at `file`.
ForkClosed::Descriptor openForLock(int folder, const std::string& name, int file) {
  ForkClosed::Descriptor held([&] {
    return ::openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  });
  struct stat opened {};
  struct stat written {};
  if (held.valid() && (::fstat(held.get(), &opened) != 0 || ::fstat(file, &written) != 0 ||
                       !sameFile(opened, written))) {
    held.reset();
    errno = EEXIST;
  }
  return held;
}

// A new, owner-only, locked partial file in `folder`. A cleaner that ran between the making of a
// file and its lock has removed it (its link count is then 0) or is about to: a new one is made.
MadePartial makePartial(int folder, std::string_view prefix) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    MadePartial made{RandomNames::randomName(prefix, kSuffix), FileDescriptor(), ForkClosed::Descriptor()};
    made.file = FileDescriptor(::openat(folder, made.name.c_str(),
                                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                        kOwnerOnly));
    if (!made.file.valid()) {
      if (errno == EEXIST) continue;
      Files::raiseCreationError(errno);
    }
    // Readable by its owner for the lock's open, whatever the umask took away; a stricter mode
    // would also keep cleaners of a non-root caller from opening the file.
    if (::fchmod(made.file.get(), kOwnerOnly) != 0) {
      const int error = errno;
      ::unlinkat(folder, made.name.c_str(), 0);
      Files::raiseCreationError(error);
    }
    made.held = openForLock(folder, made.name, made.file.get());
    if (!made.held.valid()) {
      if (errno == ENOENT || errno == EEXIST) continue;  // a cleaner removed it meanwhile
      const int error = errno;
      ::unlinkat(folder, made.name.c_str(), 0);
      Files::raiseCreationError(error);
    }
    if (!lockNewPartial(made.held.get())) continue;
    struct stat status {};
    if (::fstat(made.file.get(), &status) != 0 || status.st_nlink == 0) continue;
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

[[noreturn]] void refuseTarget() { throw PlatformError::raise(PlatformError::kPathFileAccessError); }

// The target as it is now in its folder, when there is one; raises when it is one that the path
// rule refuses, a folder, a file without write bits or anything but a regular file, or when it is
// missing and the caller may not make a file there.
std::optional<struct stat> replaceableTarget(const LinkSafePath::Location& target) {
  struct stat status {};
  if (::fstatat(target.folder.get(), target.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) Files::raiseCreationError(errno);
    if (!LinkSafePath::mayCreate(target)) refuseTarget();
    return std::nullopt;
  }
  // A link here was put in place since the path was resolved.
  if (!S_ISREG(status.st_mode) || !LinkSafePath::mayUse(target, status) ||
      (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    refuseTarget();
  }
  return status;
}

// Gives the file open at `descriptor` the permission bits of `old` and, where the caller may, its
// owner and group; over no file, those of a new file of the caller.
void takePermissionsOf(int descriptor, const std::optional<struct stat>& old) {
  mode_t mode = kNewFileMode & ~processUmask();
  if (old) {
    // Owner and group first, since changing them drops set-ID bits; the bits come after. A caller
    // that may not give the owner may still give a group it is in.
    // Where neither can be given, the file stays the caller's own.
    if (::fchown(descriptor, old->st_uid, old->st_gid) != 0 &&
        ::fchown(descriptor, static_cast<uid_t>(-1), old->st_gid) != 0) {
      errno = 0;
    }
    mode = old->st_mode & 0777;
  }
  if (::fchmod(descriptor, mode) != 0) Files::raiseCreationError(errno);
}

}  // namespace

struct PartialFile::Place {
  LinkSafePath::Location target;
  std::string partialName;
  ForkClosed::Descriptor held;
  bool moved = false;
  std::string prefix;
};

PartialFile::PartialFile(std::string target, std::string_view prefix) : target_(std::move(target)) {
  // As Files does: an empty path names no file to replace, a zero byte makes a name no name.
  if (target_.empty()) Files::raiseCreationError(EACCES);
  if (target_.find('\0') != std::string::npos) Files::raiseCreationError(EINVAL);
  std::optional<LinkSafePath::Location> location = LinkSafePath::locate(target_);
  if (!location) Files::raiseCreationError(errno);
  replaceableTarget(*location);
  const int folder = location->folder.get();
  std::optional<MadePartial> unnamed = makeUnnamed(folder);
  // Without unnamed files, a killed download's partial file has a random name: only a reading of
  // the folder finds those.
  if (unnamed) {
    removeStaleFinishing(folder, prefix);
  } else {
    removeStalePartials(folder, prefix);
  }
  MadePartial made = unnamed ? std::move(*unnamed) : makePartial(folder, prefix);
  const std::string folderPath = Files::parentDirectory(target_);
  std::string path = folderPath == "/" ? "/" + made.name : folderPath + "/" + made.name;
  // The partial file is removed by its name in the folder held, never by its path.
  file_.emplace(std::move(path), Files::OutputFile::adopt(made.file.release()));
  file_->keep();
  place_ = std::make_unique<Place>(
      Place{std::move(*location), std::move(made.name), std::move(made.held), false, std::string(prefix)});
}

PartialFile::~PartialFile() {
  file_.reset();
  // The file goes before its lock, so that no cleaner can take it for a dead maker's meanwhile;
  // only while its name still names the file this call made.
  if (place_ && !place_->moved && !place_->partialName.empty()) {
    struct stat named {};
    struct stat held {};
    const int folder = place_->target.folder.get();
    if (::fstatat(folder, place_->partialName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::fstat(place_->held.get(), &held) == 0 && sameFile(named, held)) {
      ::unlinkat(folder, place_->partialName.c_str(), 0);
    }
  }
}

void PartialFile::replaceTarget() {
  engaged(file_).close();
  const int folder = place_->target.folder.get();
  takePermissionsOf(place_->held.get(), replaceableTarget(place_->target));
  if (place_->partialName.empty()) place_->partialName = nameUnnamed(folder, place_->held.get(), place_->prefix);
  if (::renameat(folder, place_->partialName.c_str(), folder, place_->target.name.c_str()) != 0) {
    Files::raiseCreationError(errno);
  }
  place_->moved = true;
}

}  // namespace varnok
