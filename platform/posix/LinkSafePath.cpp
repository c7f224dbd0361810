#include "platform/posix/LinkSafePath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <deque>
#include <string_view>

namespace varnok::LinkSafePath {
namespace {

// The kernel's own limit on links followed in one path.
constexpr int kMaxLinks = 40;

void splitInto(std::string_view path, std::deque<std::string>& components, bool atFront) {
  std::deque<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    // An empty part stands for a slash at the end: the path then names a folder, not a file.
    if (end > start || slash == std::string_view::npos) parts.emplace_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (atFront) {
    components.insert(components.begin(), parts.begin(), parts.end());
  } else {
    components.insert(components.end(), parts.begin(), parts.end());
  }
}

FileDescriptor openRoot() {
  return FileDescriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
}

std::optional<std::string> linkTarget(int link) {
  char target[PATH_MAX];
  const ssize_t length = ::readlinkat(link, "", target, sizeof target);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof target) return std::nullopt;
  return std::string(target, static_cast<std::size_t>(length));
}

bool finish(FileDescriptor& folder, Location& location) {
  location.folder = std::move(folder);
  return ::fstat(location.folder.get(), &location.folderStatus) == 0;
}

std::atomic<bool> openat2Unsupported{false};

// openat2 with RESOLVE_NO_SYMLINKS: an invalid descriptor, errno set, where it fails. A system
// without the call (ENOSYS, or EPERM from a seccomp filter that does not know it) is remembered.
FileDescriptor openRefusingLinks(const std::string& path, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_NO_SYMLINKS;
  FileDescriptor fd(static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how)));
  if (!fd.valid() && (errno == ENOSYS || errno == EPERM)) {
    openat2Unsupported.store(true, std::memory_order_relaxed);
  }
  return fd;
}

// The common case at a few system calls: a path without any link resolves to the folder the
// step-by-step walk would reach, so its folder part is opened in one call that refuses every link
// (RESOLVE_NO_SYMLINKS), and its last component is checked for being a link. Nullopt, leaving the
// walk to decide, for a path that holds a link, ends in a folder, or where the system has no
// openat2.
std::optional<Location> locateWithoutLinks(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  if (openat2Unsupported.load(std::memory_order_relaxed) || leaf.empty() || leaf == "." ||
      leaf == "..") {
    return std::nullopt;
  }
  const std::string folderPart =
      slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  FileDescriptor folder = openRefusingLinks(folderPart, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (!folder.valid()) return std::nullopt;
  struct stat status {};
  if (::fstatat(folder.get(), leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(status.st_mode)) return std::nullopt;
  } else if (errno != ENOENT) {
    return std::nullopt;
  }
  Location location;
  location.name = leaf;
  if (!finish(folder, location)) return std::nullopt;
  return location;
}

}  // namespace

std::optional<FileDescriptor> openWithoutLinks(const std::string& path, int flags) {
  if (openat2Unsupported.load(std::memory_order_relaxed)) return std::nullopt;
  FileDescriptor fd = openRefusingLinks(path, flags | O_NOFOLLOW | O_CLOEXEC);
  // ELOOP: a component is a link, which only the walk may judge.
  if (!fd.valid() && (errno == ELOOP || openat2Unsupported.load(std::memory_order_relaxed))) {
    return std::nullopt;
  }
  return fd;
}

bool mayFollow(const struct stat& folder, const struct stat& link) {
  const bool othersMayWrite = (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  return !othersMayWrite || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

std::optional<Location> locate(const std::string& path) {
  if (path.empty()) {
    errno = ENOENT;
    return std::nullopt;
  }
  if (std::optional<Location> plain = locateWithoutLinks(path)) return plain;
  std::deque<std::string> remaining;
  splitInto(path, remaining, false);
  FileDescriptor folder(path.front() == '/' ? openRoot()
                                            : FileDescriptor(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)));
  if (!folder.valid()) return std::nullopt;
  struct stat folderStatus {};
  if (::fstat(folder.get(), &folderStatus) != 0) return std::nullopt;
  int linksFollowed = 0;
  // Once the last component was a link, what is left of the path is that link's target.
  bool leafIsLink = false;
  while (!remaining.empty()) {
    const std::string component = std::move(remaining.front());
    remaining.pop_front();
    const bool last = remaining.empty();
    if (component.empty() && !last) continue;  // a doubled slash
    if (last && (component.empty() || component == "." || component == "..")) {
      errno = EISDIR;
      return std::nullopt;
    }
    if (component == ".") continue;
    FileDescriptor entry(::openat(folder.get(), component.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry.valid()) {
      if (last && errno == ENOENT) {  // a file yet to be made
        Location location;
        location.name = component;
        location.throughLink = leafIsLink;
        if (!finish(folder, location)) return std::nullopt;
        return location;
      }
      return std::nullopt;
    }
    struct stat status {};
    if (::fstat(entry.get(), &status) != 0) return std::nullopt;
    if (S_ISLNK(status.st_mode)) {
      if (!mayFollow(folderStatus, status)) {
        errno = EACCES;
        return std::nullopt;
      }
      if (++linksFollowed > kMaxLinks) {
        errno = ELOOP;
        return std::nullopt;
      }
      const std::optional<std::string> target = linkTarget(entry.get());
      if (!target || target->empty()) {
        errno = ENOENT;
        return std::nullopt;
      }
      splitInto(*target, remaining, true);
      if (target->front() == '/') {
        folder = openRoot();
        if (!folder.valid() || ::fstat(folder.get(), &folderStatus) != 0) return std::nullopt;
      }
      if (last) leafIsLink = true;
      continue;
    }
    if (last) {
      Location location;
      location.name = component;
      location.throughLink = leafIsLink;
      if (!finish(folder, location)) return std::nullopt;
      return location;
    }
    if (!S_ISDIR(status.st_mode)) {
      errno = ENOTDIR;
      return std::nullopt;
    }
    // ".." goes up from the folder actually held, as the kernel resolves it.
    folder = std::move(entry);
    folderStatus = status;
  }
  errno = EISDIR;
  return std::nullopt;
}

bool stillNames(const Location& location, const std::string& path) {
  const std::optional<Location> now = locate(path);
  return now && now->name == location.name &&
         now->folderStatus.st_dev == location.folderStatus.st_dev &&
         now->folderStatus.st_ino == location.folderStatus.st_ino;
}

}  // namespace varnok::LinkSafePath
