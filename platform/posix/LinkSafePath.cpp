#include "platform/posix/LinkSafePath.h"

#include <fcntl.h>
#include <unistd.h>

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

std::optional<std::string> linkTarget(int link) {
  char target[PATH_MAX];
  const ssize_t length = ::readlinkat(link, "", target, sizeof target);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof target) return std::nullopt;
  return std::string(target, static_cast<std::size_t>(length));
}

bool othersMayWrite(const struct stat& folder) { return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// Root's and the caller's own folders and links may lead anywhere; another user's only to that
// user's own.
bool leadsAnywhere(const struct stat& component) {
  return component.st_uid == 0 || component.st_uid == ::geteuid();
}

bool safeTransition(const struct stat& from, const struct stat& to) {
  return leadsAnywhere(from) || from.st_uid == to.st_uid;
}

// The kernel's rule for links in sticky world-writable folders, for every folder others may write.
bool mayFollow(const struct stat& folder, const struct stat& link) {
  return !othersMayWrite(folder) || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

bool refuse(int error) {
  errno = error;
  return false;
}

// The walk from one folder to the next: the folder held, its status, and the status of what led
// there (the folder itself, or the link last followed).
struct Walk {
  FileDescriptor folder;
  struct stat folderStatus {};
  struct stat leading {};
  int linksFollowed = 0;
  bool leafIsLink = false;  // the last component was a link, whose target is being walked

  bool enter(FileDescriptor next, const struct stat& status) {
    if (!safeTransition(leading, status)) return refuse(EACCES);
    folder = std::move(next);
    folderStatus = status;
    leading = status;
    return true;
  }

  bool start(const std::string& from) {
    folder = FileDescriptor(::open(from.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid() || ::fstat(folder.get(), &folderStatus) != 0) return false;
    leading = folderStatus;
    return true;
  }

  // Follows the link open at `link`, found in the folder held: its target is walked next.
  bool follow(int link, const struct stat& status, std::deque<std::string>& remaining) {
    if (!mayFollow(folderStatus, status) || !safeTransition(leading, status)) return refuse(EACCES);
    if (++linksFollowed > kMaxLinks) return refuse(ELOOP);
    const std::optional<std::string> target = linkTarget(link);
    if (!target || target->empty()) return refuse(ENOENT);
    leading = status;
    splitInto(*target, remaining, true);
    if (target->front() != '/') return true;
    const struct stat linkStatus = status;
    if (!start("/")) return false;
    // An absolute link steps from its owner to root's folder.
    if (!safeTransition(linkStatus, folderStatus)) return refuse(EACCES);
    return true;
  }

  Location finish(std::string name) {
    Location location;
    location.folder = std::move(folder);
    location.folderStatus = folderStatus;
    location.leadingStatus = leading;
    location.name = std::move(name);
    location.throughLink = leafIsLink;
    return location;
  }
};

}  // namespace

std::optional<Location> locate(const std::string& path) {
  if (path.empty()) {
    errno = ENOENT;
    return std::nullopt;
  }
  std::deque<std::string> remaining;
  splitInto(path, remaining, false);
  Walk walk;
  if (!walk.start(path.front() == '/' ? "/" : ".")) return std::nullopt;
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
    FileDescriptor entry(::openat(walk.folder.get(), component.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry.valid()) {
      if (last && errno == ENOENT) return walk.finish(component);  // a file yet to be made
      return std::nullopt;
    }
    struct stat status {};
    if (::fstat(entry.get(), &status) != 0) return std::nullopt;
    if (S_ISLNK(status.st_mode)) {
      if (!walk.follow(entry.get(), status, remaining)) return std::nullopt;
      if (last) walk.leafIsLink = true;
      continue;
    }
    if (last) return walk.finish(component);
    if (!S_ISDIR(status.st_mode)) {
      errno = ENOTDIR;
      return std::nullopt;
    }
    // ".." goes up from the folder actually held, as the kernel resolves it.
    if (!walk.enter(std::move(entry), status)) return std::nullopt;
  }
  errno = EISDIR;
  return std::nullopt;
}

std::optional<Location> locateFolder(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  Walk walk;
  if (trimmed.empty() || trimmed == "." || trimmed == "/") {
    if (!walk.start(trimmed == "/" ? "/" : ".")) return std::nullopt;
    return walk.finish({});
  }
  std::optional<Location> parent = locate(trimmed);
  if (!parent) return std::nullopt;
  FileDescriptor folder(::openat(parent->folder.get(), parent->name.c_str(),
                                 O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (!folder.valid() || ::fstat(folder.get(), &status) != 0) return std::nullopt;
  walk.leading = parent->leadingStatus;
  if (!walk.enter(std::move(folder), status)) return std::nullopt;
  return walk.finish({});
}

bool mayUse(const Location& location, const struct stat& file) {
  if (!safeTransition(location.leadingStatus, file)) return refuse(EACCES);
  if (!othersMayWrite(location.folderStatus)) return true;
  // Made by neither the caller nor the folder's owner: a name another user put in place.
  if (file.st_uid != ::geteuid() && file.st_uid != location.folderStatus.st_uid) return refuse(EACCES);
  // A second name, which anyone who may write the folder may have made to any file.
  if (S_ISREG(file.st_mode) && file.st_nlink > 1) return refuse(EACCES);
  return true;
}

bool mayCreate(const Location& location) {
  if (location.throughLink || !leadsAnywhere(location.folderStatus)) return refuse(EACCES);
  return true;
}

FileDescriptor openExisting(const Location& location, int flags, struct stat& status) {
  FileDescriptor fd(::openat(location.folder.get(), location.name.c_str(),
                             flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (!fd.valid()) {
    // A link put in place since the path was resolved.
    if (errno == ELOOP) errno = EACCES;
    return fd;
  }
  int refusal = 0;
  if (::fstat(fd.get(), &status) != 0) {
    refusal = errno;
  } else if (!mayUse(location, status)) {
    refusal = EACCES;
  } else if (!S_ISREG(status.st_mode)) {
    refusal = S_ISDIR(status.st_mode) ? EISDIR : ENXIO;
  } else if ((flags & O_ACCMODE) != O_RDONLY) {
    // Writes of the regular file wait as usual (reads of a regular file never heed O_NONBLOCK).
    const int statusFlags = ::fcntl(fd.get(), F_GETFL);
    if (statusFlags < 0 || ::fcntl(fd.get(), F_SETFL, statusFlags & ~O_NONBLOCK) != 0) refusal = errno;
  }
  if (refusal == 0) return fd;
  fd = FileDescriptor();
  errno = refusal;
  return fd;
}

bool stillNames(const Location& location, const std::string& path) {
  const std::optional<Location> now = locate(path);
  return now && now->name == location.name &&
         now->folderStatus.st_dev == location.folderStatus.st_dev &&
         now->folderStatus.st_ino == location.folderStatus.st_ino;
}

}  // namespace varnok::LinkSafePath
