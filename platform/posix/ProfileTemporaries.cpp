#include "platform/posix/ProfileTemporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/posix/RandomNames.h"

namespace varnok::ProfileTemporaries {
namespace {

constexpr std::string_view kMarker = ".varnok-tmp-";
constexpr int kNameAttempts = 16;
// A new temporary file is locked at once; only a remover looking at it that very moment can hold
// it, and only for as long as its own check takes.
constexpr std::chrono::milliseconds kFreshLockLimit{1000};

// The start of the temporary names of `baseName`: the name, cut where needed so that the whole
// temporary name still fits in one component of a path (NAME_MAX bytes). Two long names that
// start alike share it, which only lets each writer remove the other's dead temporaries too.
std::string temporaryPrefix(const std::string& baseName) {
  constexpr std::size_t kRoom = NAME_MAX - kMarker.size() - RandomNames::kRandomCharacters;
  return baseName.substr(0, kRoom) + std::string(kMarker);
}

std::string randomName(const std::string& baseName) {
  return RandomNames::randomName(temporaryPrefix(baseName), "");
}

std::string procPathOf(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// An unnamed file in `folder`, or an invalid descriptor with errno EOPNOTSUPP where the file system
// (or a missing /proc, through which it is linked) does not allow one.
int openUnnamed(int folder, mode_t mode) {
  static const bool procMounted = ::access("/proc/self/fd", X_OK) == 0;
  if (!procMounted) {
    errno = EOPNOTSUPP;
    return -1;
  }
  const int fd = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (fd < 0 && (errno == EISDIR || errno == EINVAL)) errno = EOPNOTSUPP;  // no O_TMPFILE here
  return fd;
}

std::optional<Temporary> createNamed(int folder, const std::string& baseName, mode_t mode) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    Temporary temporary;
    temporary.name = randomName(baseName);
    temporary.fd = ForkClosed::Descriptor([&] {
      return ::openat(folder, temporary.name.c_str(),
                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    });
    if (!temporary.fd.valid()) {
      if (errno == EEXIST) continue;
      return std::nullopt;
    }
    struct stat status {};
    if (!lockWithin(temporary.fd.get(), LOCK_EX, kFreshLockLimit) ||
        ::fstat(temporary.fd.get(), &status) != 0) {
      ::unlinkat(folder, temporary.name.c_str(), 0);
      return std::nullopt;
    }
    // A remover that found the file before it was locked took it for a dead writer's and removed
    // it; the next name is tried.
    if (status.st_nlink == 0) continue;
    return temporary;
  }
  errno = EEXIST;
  return std::nullopt;
}

// The names in `folder` that are temporary files of the file named `baseName`.
std::vector<std::string> temporariesIn(int folder, const std::string& baseName) {
  std::vector<std::string> names;
  const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return names;
  DIR* listing = ::fdopendir(listed);
  if (listing == nullptr) {
    ::close(listed);
    return names;
  }
  const std::string prefix = temporaryPrefix(baseName);
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name.size() > prefix.size() && name.starts_with(prefix)) names.emplace_back(name);
  }
  ::closedir(listing);
  return names;
}

// Waits for something to happen to the file open at `fd` (a close, a change of its links), at most
// `wait`. A holder lets go of a lock by closing its descriptor, so a waiter woken by the close
// tries again at once, as one blocked in flock would be: waiters that slept on a timer instead lost
// every turn to a writer taking the lock again straight after letting it go. Where no watch can be
// set, it simply sleeps.
class FileEvents {
 public:
  explicit FileEvents(int fd) : watch_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    const std::string path = procPathOf(fd);
    if (watch_.valid() &&
        ::inotify_add_watch(watch_.get(), path.c_str(),
                            IN_CLOSE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
      watch_ = FileDescriptor();
    }
  }

  void waitAtMost(std::chrono::milliseconds wait) {
    if (!watch_.valid()) {
      std::this_thread::sleep_for(wait);
      return;
    }
    pollfd ready{watch_.get(), POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(wait.count())) > 0) {
      char events[4096];
      while (::read(watch_.get(), events, sizeof events) > 0) {
      }
    }
  }

 private:
  FileDescriptor watch_;
};

}  // namespace

bool lockWithin(int fd, int operation, std::chrono::milliseconds limit) {
  if (::flock(fd, operation | LOCK_NB) == 0) return true;
  if (errno != EWOULDBLOCK && errno != EINTR) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  FileEvents events(fd);
  for (;;) {
    if (::flock(fd, operation | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      errno = EWOULDBLOCK;
      return false;
    }
    // A close that came between the try and the watch is caught by the short wait.
    events.waitAtMost(std::min(left, std::chrono::milliseconds(20)));
  }
}

std::optional<Temporary> create(int folder, const std::string& baseName, mode_t mode) {
  Temporary temporary;
  temporary.fd = ForkClosed::Descriptor([&] { return openUnnamed(folder, mode); });
  if (!temporary.fd.valid()) {
    if (errno == EOPNOTSUPP) return createNamed(folder, baseName, mode);
    return std::nullopt;
  }
  // Nobody else can reach an unnamed file: the lock is free.
  if (::flock(temporary.fd.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  return temporary;
}

bool linkAs(int folder, const Temporary& temporary, const std::string& target) {
  if (!temporary.name.empty()) {
    return ::linkat(folder, temporary.name.c_str(), folder, target.c_str(), 0) == 0;
  }
  return ::linkat(AT_FDCWD, procPathOf(temporary.fd.get()).c_str(), folder, target.c_str(),
                  AT_SYMLINK_FOLLOW) == 0;
}

bool giveName(int folder, const std::string& baseName, Temporary& temporary) {
  for (int attempt = 0; temporary.name.empty() && attempt < kNameAttempts; ++attempt) {
    const std::string name = randomName(baseName);
    if (linkAs(folder, temporary, name)) {
      temporary.name = name;
    } else if (errno != EEXIST) {
      return false;
    }
  }
  return !temporary.name.empty();
}

bool renameOver(int folder, Temporary& temporary, const std::string& target) {
  if (!giveName(folder, target, temporary) ||
      ::renameat(folder, temporary.name.c_str(), folder, target.c_str()) != 0) {
    return false;
  }
  temporary.name.clear();
  return true;
}

void discard(int folder, Temporary& temporary) {
  if (temporary.name.empty()) return;
  ::unlinkat(folder, temporary.name.c_str(), 0);
  temporary.name.clear();
}

void removeStale(int folder, const std::string& baseName, const struct stat* lockedFile) {
  for (const std::string& name : temporariesIn(folder, baseName)) {
    // Opened for writing where the caller may: NFS emulates flock with record locks and locks
    // only such a descriptor exclusively.
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    ForkClosed::Descriptor file([&] {
      const int fd = ::openat(folder, name.c_str(), O_RDWR | kFlags);
      return fd >= 0 || errno != EACCES ? fd : ::openat(folder, name.c_str(), O_RDONLY | kFlags);
    });
    struct stat status {};
    if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::geteuid()) {
      continue;
    }
    const bool lockedFileItself = lockedFile != nullptr && status.st_dev == lockedFile->st_dev &&
                                  status.st_ino == lockedFile->st_ino;
    if (lockedFileItself || ::flock(file.get(), LOCK_EX | LOCK_NB) == 0) {
      ::unlinkat(folder, name.c_str(), 0);
    }
  }
}

}  // namespace varnok::ProfileTemporaries
