// The registry's file: where it lives, and its locked, atomic rewrite.
//
// The lock is a separate file beside the store ("registry.lock"), so that replacing the store by
// rename never drops a lock another process holds.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <utility>

#include "platform/AutomationError.h"
#include "platform/Registry.h"
#include "platform/posix/FileDescriptor.h"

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

std::string readAll(const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    // A store that does not exist yet reads as empty text, so a first update() can create it.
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

// Writes `text` to a new file beside `path` and renames it over `path`.
void replaceWith(const std::string& path, std::string_view text) {
  std::string temporary = path + ".XXXXXX";
  // mkstemp fills in the X's in place, so `temporary` then holds the real name that rename and
  // unlink need.
  FileDescriptor file(::mkstemp(temporary.data()));
  if (file.get() < 0) accessError();
  try {
    writeAll(file.get(), text);
    // Flushed before the rename, so that `path` never names a file whose contents have not reached
    // the disk.
    if (::fsync(file.get()) != 0 || ::close(file.release()) != 0) accessError();
    if (::rename(temporary.c_str(), path.c_str()) != 0) accessError();
  } catch (...) {
    ::unlink(temporary.c_str());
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

// Takes no lock: the store is replaced by rename, so opening it gives either the whole old text or
// the whole new one.
Keys read() { return Keys::parse(readAll(location())); }

void update(const std::function<void(Keys&)>& change) {
  const std::string path = location();
  std::error_code error;
  // `error` is not looked at, because a missing directory makes the opening of the lock file fail
  // just below.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  FileDescriptor lock(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX) != 0) accessError();
  // Read only once the lock is held; otherwise two processes could start from the same text and
  // the later rename would discard the other's change.
  Keys keys = Keys::parse(readAll(path));
  change(keys);
  replaceWith(path, keys.serialize());
}

}  // namespace varnok::Registry
