#include "platform/posix/ProfileTemporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <string_view>
#include <vector>

namespace varnok::ProfileTemporaries {
namespace {

constexpr std::string_view kMarker = ".varnok-tmp-";

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The names in the directory that are temporary files of the file named `baseName`.
std::vector<std::string> temporariesIn(int directory, const std::string& baseName) {
  std::vector<std::string> names;
  DIR* listing = ::fdopendir(::fcntl(directory, F_DUPFD_CLOEXEC, 0));
  if (listing == nullptr) return names;
  const std::string prefix = baseName + std::string(kMarker);
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name.size() > prefix.size() && name.starts_with(prefix)) names.emplace_back(name);
  }
  ::closedir(listing);
  return names;
}

// The temporary file `name` in `directory`, open for writing where the caller may: NFS emulates
// flock with record locks and locks only such a descriptor exclusively. Another user's file is
// opened for reading, to be removed where flock is the system's own.
FileDescriptor openTemporary(int directory, const std::string& name) {
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  FileDescriptor file(::openat(directory, name.c_str(), O_RDWR | kFlags));
  if (!file.valid() && errno == EACCES) {
    file = FileDescriptor(::openat(directory, name.c_str(), O_RDONLY | kFlags));
  }
  return file;
}

}  // namespace

FileDescriptor openDirectoryOf(const std::string& path) {
  return FileDescriptor(::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

FileDescriptor create(const std::string& path, mode_t mode, std::string& name) {
  static std::atomic<unsigned> counter{0};
  // Held shared until this file is locked, so that no remover looks in between. A directory that
  // cannot be opened cannot be listed by a remover either.
  const FileDescriptor directory = openDirectoryOf(path);
  if (directory.valid()) flockRetrying(directory.get(), LOCK_SH);
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = path + std::string(kMarker) + std::to_string(::getpid()) + "-" +
           std::to_string(counter++);
    FileDescriptor fd(::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      return fd;
    }
    if (!flockRetrying(fd.get(), LOCK_EX)) {
      ::unlink(name.c_str());
      return FileDescriptor();
    }
    return fd;
  }
  return FileDescriptor();
}

void removeStale(const std::string& path, const struct stat* lockedFile) {
  // A remover never makes a writer wait: when another process holds the directory, the next
  // writer looks instead.
  const FileDescriptor directory = openDirectoryOf(path);
  if (!directory.valid() || ::flock(directory.get(), LOCK_EX | LOCK_NB) != 0) return;
  for (const std::string& name : temporariesIn(directory.get(), baseNameOf(path))) {
    const FileDescriptor file = openTemporary(directory.get(), name);
    struct stat status {};
    if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
    const bool lockedFileItself = lockedFile != nullptr && status.st_dev == lockedFile->st_dev &&
                                  status.st_ino == lockedFile->st_ino;
    if (lockedFileItself || ::flock(file.get(), LOCK_EX | LOCK_NB) == 0) {
      ::unlinkat(directory.get(), name.c_str(), 0);
    }
  }
}

}  // namespace varnok::ProfileTemporaries
