// ForkClosed: descriptors that a child made by fork closes at once.
//
// A lock taken with flock belongs to the open file, which a fork child shares with its parent: a
// child that kept the copy of a descriptor another thread held for a write would hold that lock
// until it ends, so the child's own first write of that file would wait on itself, and the
// parent's writes on the child. The library's lock and temporary descriptors are therefore listed
// while they are open, and a fork child closes every one listed (closing, not unlocking: the
// parent still holds them). The list is changed only together with the opening or closing of a
// descriptor, and fork waits for such a change to end, so a child never inherits a descriptor that
// is open but not yet listed, nor closes a number that was listed but already closed.
#pragma once

#include <functional>

#include "platform/posix/FileDescriptor.h"

namespace varnok::ForkClosed {

// A descriptor that fork children close; closed when the owner goes out of scope.
class Descriptor {
 public:
  Descriptor() = default;
  // Runs `open` (which returns a new descriptor or -1, with errno set) and lists what it opened.
  explicit Descriptor(const std::function<int()>& open);
  ~Descriptor();
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept;
  Descriptor& operator=(Descriptor&& other) noexcept;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_ = -1;
  int slot_ = -1;
};

}  // namespace varnok::ForkClosed
