// The registry's file: where it lives, and its locked, atomic rewrite.
//
// The lock is a separate file beside the store ("registry.lock"), so that replacing the store by
// rename never drops a lock another process holds. The store, its folders and its lock are reached
// by the library's one path rule (platform/posix/LinkSafePath.h), and the wait for the lock has an
// end: a lock held longer fails the update ("Path/File access error").
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/AutomationError.h"
#include "platform/Registry.h"
#include "platform/Files.h"
#include "platform/posix/FileDescriptor.h"
#include "platform/posix/LinkSafePath.h"
#include "platform/posix/ProfileTemporaries.h"
#include "platform/posix/RandomNames.h"

namespace varnok::Registry {
namespace {

std::mutex locationMutex;
// Empty means that no location was chosen, and location() then works out the default on each call.
std::string chosenLocation;

std::string homeDirectory() {
  // A relative HOME is passed over, as the registry's path would then depend on the working
  // directory.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "/";
}

std::string defaultLocation() {
  const char* data = std::getenv("XDG_DATA_HOME");
  // With XDG_DATA_HOME=/data the result is /data/varnok/registry; an unset, empty or relative
  // value falls back to the home directory.
  const std::string base = data != nullptr && data[0] == '/' ? data : homeDirectory() + "/.local/share";
  return base + "/varnok/registry";
}

[[noreturn]] void accessError() { throw PlatformError::raise(PlatformError::kPathFileAccessError); }

// How long an update waits for another holder of the store's lock. Updates hold it for a few
// milliseconds, but anyone who may open the lock file can take it too.
constexpr std::chrono::milliseconds kLockLimit{10000};

// Room for the store's name in a temporary name that still fits one component (NAME_MAX).
constexpr std::size_t kNameRoom = NAME_MAX - 1 - RandomNames::kRandomCharacters;

LinkSafePath::Location locate(const std::string& path) {
  std::optional<LinkSafePath::Location> location = LinkSafePath::locate(path);
  if (!location) accessError();
  return std::move(*location);
}

// The store's text; empty for a missing store. Only a file the path rule lets the caller use is
// read.
std::string readAll(const LinkSafePath::Location& store) {
  struct stat status {};
  FileDescriptor file = LinkSafePath::openExisting(store, O_RDONLY, status);
  if (!file.valid()) {
    if (errno == ENOENT) return {};
    accessError();
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      accessError();
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

void writeAll(int descriptor, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(descriptor, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      accessError();
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Makes the folders of `path` that are missing, each by name in the folder above it, where the
// path rule lets the caller make files.
void makeFolders(const std::string& path) {
  const std::string folder = Files::parentDirectory(path);
  if (LinkSafePath::locateFolder(folder)) return;
  if (errno != ENOENT || folder == path) accessError();
  makeFolders(folder);
  const LinkSafePath::Location place = locate(folder);
  if (!LinkSafePath::mayCreate(place) ||
      (::mkdirat(place.folder.get(), place.name.c_str(), 0777) != 0 && errno != EEXIST)) {
    accessError();
  }
}

// The lock file beside the store, opened (made where missing) under the path rule and locked
// within kLockLimit.
FileDescriptor lockStore(const std::string& path) {
  const LinkSafePath::Location place = locate(path + ".lock");
  FileDescriptor lock;
  // Another update may make the lock file between the two opens: it is then opened as it is.
  for (int attempt = 0; attempt < 2 && !lock.valid(); ++attempt) {
    struct stat status {};
    lock = LinkSafePath::openExisting(place, O_RDWR, status);
    if (lock.valid() || errno != ENOENT || !LinkSafePath::mayCreate(place)) break;
    lock = FileDescriptor(::openat(place.folder.get(), place.name.c_str(),
                                   O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
  }
  if (!lock.valid() || !ProfileTemporaries::lockWithin(lock.get(), LOCK_EX, kLockLimit)) accessError();
  return lock;
}

// Writes `text` to a new file beside the store and renames it over the store, in the folder held.
void replaceWith(const LinkSafePath::Location& store, std::string_view text) {
  struct stat status {};
  if (::fstatat(store.folder.get(), store.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0
          ? !S_ISREG(status.st_mode) || !LinkSafePath::mayUse(store, status)
          : errno != ENOENT || !LinkSafePath::mayCreate(store)) {
    accessError();
  }
  const int folder = store.folder.get();
  const std::string temporary = RandomNames::randomName(store.name.substr(0, kNameRoom) + ".", "");
  FileDescriptor file(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) accessError();
  try {
    writeAll(file.get(), text);
    if (::fsync(file.get()) != 0 || ::close(file.release()) != 0) accessError();
    if (::renameat(folder, temporary.c_str(), folder, store.name.c_str()) != 0) accessError();
  } catch (...) {
    ::unlinkat(folder, temporary.c_str(), 0);
    throw;
  }
}

}  // namespace

void setLocation(std::string path) {
  std::lock_guard lock(locationMutex);
  chosenLocation = std::move(path);
}

std::string location() {
  std::lock_guard lock(locationMutex);
  return chosenLocation.empty() ? defaultLocation() : chosenLocation;
}

Keys read() {
  const std::optional<LinkSafePath::Location> store = LinkSafePath::locate(location());
  // A store whose folder is missing is an empty store.
  if (!store) {
    if (errno == ENOENT) return {};
    accessError();
  }
  return Keys::parse(readAll(*store));
}

void update(const std::function<void(Keys&)>& change) {
  const std::string path = location();
  makeFolders(path);
  const FileDescriptor lock = lockStore(path);
  const LinkSafePath::Location store = locate(path);
  Keys keys = Keys::parse(readAll(store));
  change(keys);
  replaceWith(store, keys.serialize());
}

}  // namespace varnok::Registry
