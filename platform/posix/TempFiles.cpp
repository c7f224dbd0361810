#include "platform/TempFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

namespace varnok::TempFiles {

namespace {

constexpr int kAttempts = 100;
constexpr int kUniqueCharacters = 8;

// One generator per thread, seeded once from the system's random source: seeding anew for every
// file cost more than creating the file. The names stay unpredictable; uniqueness itself comes
// from the exclusive creation.
std::mt19937_64& nameGenerator() {
  thread_local std::mt19937_64 generator = [] {
    std::random_device seed;
    return std::mt19937_64((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
  }();
  return generator;
}

std::string uniquePart(std::mt19937_64& generator) {
  static constexpr char kAlphabet[] =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
  std::string part;
  for (int i = 0; i < kUniqueCharacters; ++i) part += kAlphabet[pick(generator)];
  return part;
}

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
  std::mt19937_64& generator = nameGenerator();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string path = base + uniquePart(generator) + ".tmp";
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
