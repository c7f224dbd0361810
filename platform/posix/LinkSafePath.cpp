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

FileDescriptor openRoot() {
  return FileDescriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
}

std::optional<std::string> linkTarget(int link) {
  char target[PATH_MAX];
  const ssize_t length = ::readlinkat(link, "", target, sizeof target);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof target) return std::nullopt;
  return std::string(target, static_cast<std::size_t>(length));
}

// The folder, open for reading where possible, as the location hands it out.
bool finish(FileDescriptor& folder, Location& location) {
  FileDescriptor readable(::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  location.folder = readable.valid() ? std::move(readable) : std::move(folder);
  return ::fstat(location.folder.get(), &location.folderStatus) == 0;
}

}  // namespace

bool mayFollow(const struct stat& folder, const struct stat& link) {
  const bool othersMayWrite = (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  return !othersMayWrite || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

std::optional<Location> locate(const std::string& path) {
  if (path.empty()) {
    errno = ENOENT;
    return std::nullopt;
  }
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
