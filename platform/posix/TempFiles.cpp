#include "platform/TempFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/posix/LinkSafePath.h"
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

struct Made {
  std::string path;
  int descriptor;
};

// A new file and its descriptor, open with `access`, in the folder `directory` resolved by the
// library's one path rule (platform/posix/LinkSafePath.h): never in another user's folder, never
// through a link another user planted. Nullopt when none was made.
std::optional<Made> createExclusively(std::string_view directory, std::string_view prefix,
                                      Permissions permissions, int access) {
  if (directory.find('\0') != std::string_view::npos || prefix.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string base(directory.empty() ? "./" : directory);
  if (base.back() != '/') base += '/';
  std::optional<LinkSafePath::Location> folder = LinkSafePath::locateFolder(base);
  if (!folder || !LinkSafePath::mayCreate(*folder)) return std::nullopt;
  const mode_t mode = permissions == Permissions::OwnerOnly ? 0600 : 0666;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string name = std::string(prefix) + RandomNames::randomName("", ".tmp");
    const int descriptor = ::openat(folder->folder.get(), name.c_str(),
                                    access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (descriptor >= 0) return Made{base + name, descriptor};
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::string createUnique(std::string_view directory, std::string_view prefix,
                         Permissions permissions) {
  std::optional<Made> made = createExclusively(directory, prefix, permissions, O_WRONLY);
  if (!made) return {};
  ::close(made->descriptor);
  return std::move(made->path);
}

std::optional<OpenFile> createUniqueOpen(std::string_view directory, std::string_view prefix,
                                         Permissions permissions) {
  std::optional<Made> made = createExclusively(directory, prefix, permissions, O_RDWR);
  if (!made) return std::nullopt;
  return OpenFile{std::move(made->path), Files::OutputFile::adopt(made->descriptor)};
}

}  // namespace varnok::TempFiles
