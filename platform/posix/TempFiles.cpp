#include "platform/TempFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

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

std::string createUnique(std::string_view directory, std::string_view prefix,
                         Permissions permissions) {
  if (directory.find('\0') != std::string_view::npos || prefix.find('\0') != std::string_view::npos) {
    return {};
  }
  std::string base(directory.empty() ? "./" : directory);
  if (base.back() != '/') base += '/';
  base += prefix;
  const mode_t mode = permissions == Permissions::OwnerOnly ? 0600 : 0666;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string path = base + RandomNames::randomName("", ".tmp");
    const int descriptor =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (descriptor >= 0) {
      ::close(descriptor);
      return path;
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

}  // namespace varnok::TempFiles
