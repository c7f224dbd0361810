// The logs that LogTools keeps beside the file that holds the library's code: libvarnok.so for the
// varnok command, the test program itself for calls the tests make in-process (they link the
// library's objects statically). Earlier runs and other test processes (ctest runs them side by
// side) share them, so a test holds LibraryLogLock while it writes and checks only what its own
// calls appended.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "tests/ScratchDirectory.h"

#ifndef VARNOK_LIBRARY_DIR
#error "VARNOK_LIBRARY_DIR must name the directory of the library file"
#endif

namespace varnok::test {

// The directory of libvarnok.so, where the logs of the varnok command's calls go.
inline const std::filesystem::path& libraryDirectory() {
  static const std::filesystem::path directory = std::filesystem::canonical(VARNOK_LIBRARY_DIR);
  return directory;
}

// The directory of this test program, where the logs of its own calls go.
inline const std::filesystem::path& programDirectory() {
  static const std::filesystem::path directory =
      std::filesystem::canonical("/proc/self/exe").parent_path();
  return directory;
}

// An exclusive lock over the library's logs, held for the object's life.
class LibraryLogLock {
 public:
  LibraryLogLock() : fd_(::open((libraryDirectory() / "log-tests.lock").c_str(),
                                O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) throw std::runtime_error("cannot lock the logs");
  }
  ~LibraryLogLock() { ::close(fd_); }
  LibraryLogLock(const LibraryLogLock&) = delete;
  LibraryLogLock& operator=(const LibraryLogLock&) = delete;

 private:
  int fd_;
};

// What `call` appended to the log `name` ("Data.log" or "Error.log") in `directory`; "<changed>"
// when it did not only append.
inline std::string appendedTo(const std::filesystem::path& directory, const std::string& name,
                              const std::function<void()>& call) {
  const std::string log = (directory / name).string();
  const std::string before = readFileBytes(log);
  call();
  const std::string after = readFileBytes(log);
  if (after.compare(0, before.size(), before) != 0) return "<changed>";
  return after.substr(before.size());
}

// What a call this program makes appended to its log `name`.
inline std::string appendedTo(const std::string& name, const std::function<void()>& call) {
  return appendedTo(programDirectory(), name, call);
}

}  // namespace varnok::test
