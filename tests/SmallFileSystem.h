// A small tmpfs that a test mounts on a scratch directory, to run a real disk full. Mounting needs
// the privilege to mount; where the system refuses it, mounted() is false and the test skips,
// saying why.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/ScratchDirectory.h"

namespace varnok::test {

class SmallFileSystem {
 public:
  static constexpr std::size_t kPage = 4096;  // tmpfs hands out space a page at a time

  explicit SmallFileSystem(std::size_t kilobytes) {
    const std::string options = "size=" + std::to_string(kilobytes) + "k,mode=0755";
    mounted_ = ::mount("tmpfs", directory_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                       options.c_str()) == 0;
    if (!mounted_) refusal_ = std::strerror(errno);
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(directory_.path().c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  std::string refusal() const { return "cannot mount a tmpfs here: " + refusal_; }
  const std::string& path() const { return directory_.path(); }
  std::string operator/(const std::string& name) const { return directory_ / name; }

  // Takes every free page with files of one page each, then gives `pagesLeft` of them back.
  void fillLeaving(std::size_t pagesLeft) {
    const std::string page(kPage, 'f');
    for (;;) {
      const std::string name = directory_ / ("filler-" + std::to_string(fillers_.size()));
      std::ofstream out(name, std::ios::binary);
      out << page;
      out.flush();
      fillers_.push_back(name);
      if (!out) break;  // the last one may hold part of a page: it is given back first
    }
    for (std::size_t i = 0; i < pagesLeft + 1 && !fillers_.empty(); ++i) {
      std::remove(fillers_.back().c_str());
      fillers_.pop_back();
    }
  }

  // Gives every filled page back.
  void empty() {
    for (const std::string& name : fillers_) std::remove(name.c_str());
    fillers_.clear();
  }

 private:
  ScratchDirectory directory_;
  bool mounted_ = false;
  std::string refusal_;
  std::vector<std::string> fillers_;
};

}  // namespace varnok::test
