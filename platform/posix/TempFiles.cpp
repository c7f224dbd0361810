/*
 * Creates new, uniquely named files for callers that want either just a path or a file already
 * open. Both creating functions go through createExclusively(), which joins directory, prefix and
 * a random name and lets the kernel refuse a name that exists. They differ in what becomes of the
 * descriptor: createUnique() closes it and returns the path, while createUniqueOpen() hands it on
 * in an OpenFile.
 */
#include "platform/TempFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/posix/RandomNames.h"

namespace varnok::TempFiles {

namespace {

// Names come from the system's random source (RandomNames), so another user cannot make them
// first; uniqueness itself comes from the exclusive creation.
constexpr int kAttempts = 100;

}  // namespace

std::string directory() {
  const char* configured = std::getenv("TMPDIR");
  std::string path = configured && *configured ? configured : "/tmp";
  if (path.back() != '/') path += '/';
  return path;
}

namespace {

// The path of a new file and its descriptor, open with `access`; nullopt when none was made.
std::optional<std::pair<std::string, int>> createExclusively(std::string_view directory,
                                                             std::string_view prefix,
                                                             Permissions permissions, int access) {
  // open() takes a C string, so an embedded NUL would cut the path short and create a file of
  // another name.
  if (directory.find('\0') != std::string_view::npos || prefix.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string base(directory.empty() ? "./" : directory);
  if (base.back() != '/') base += '/';
  base += prefix;
  // The umask still narrows 0666, as it does for ordinary files.
  const mode_t mode = permissions == Permissions::OwnerOnly ? 0600 : 0666;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string path = base + RandomNames::randomName("", ".tmp");
    // O_EXCL makes the check and the creation one step, and refuses an existing symbolic link too.
    const int descriptor = ::open(path.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (descriptor >= 0) return std::pair(std::move(path), descriptor);
    // Only a name already taken is worth another draw; other errors end the attempts at once.
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::string createUnique(std::string_view directory, std::string_view prefix,
                         Permissions permissions) {
  std::optional<std::pair<std::string, int>> made =
      createExclusively(directory, prefix, permissions, O_WRONLY);
  // An empty path is how the caller learns of failure.
  if (!made) return {};
  ::close(made->second);
  return std::move(made->first);
}

std::optional<OpenFile> createUniqueOpen(std::string_view directory, std::string_view prefix,
                                         Permissions permissions) {
  std::optional<std::pair<std::string, int>> made =
      createExclusively(directory, prefix, permissions, O_RDWR);
  if (!made) return std::nullopt;
  return OpenFile{std::move(made->first), Files::OutputFile::adopt(made->second)};
}

}  // namespace varnok::TempFiles
