#include "platform/posix/ForkClosed.h"

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <utility>

namespace varnok::ForkClosed {
namespace {

// Enough for every thread of a busy service to hold a lock and a temporary file at once; a
// descriptor opened while every slot is taken is simply not listed.
constexpr std::size_t kSlots = 1024;

// Each slot holds a listed descriptor plus one, so that the zero of a fresh table means empty.
std::array<std::atomic<int>, kSlots>& slots() {
  static std::array<std::atomic<int>, kSlots> table{};
  return table;
}

// Open or close sections in flight, and forks in flight. A section waits while a fork is being
// made; a fork waits for the sections in flight to end. (A pthread rwlock cannot serve: its
// holder is told by thread id, which the forking thread's copy in the child does not keep.)
std::atomic<int> sectionsInFlight{0};
std::atomic<int> forksInFlight{0};

void beforeFork() {
  forksInFlight.fetch_add(1);
  while (sectionsInFlight.load() != 0) std::this_thread::yield();
}
void afterForkInParent() { forksInFlight.fetch_sub(1); }
void afterForkInChild() {
  for (auto& slot : slots()) {
    const int listed = slot.exchange(0, std::memory_order_relaxed);
    if (listed > 0) ::close(listed - 1);
  }
  // The child has only the thread that forked: no other section or fork is in flight in it.
  sectionsInFlight.store(0);
  forksInFlight.store(0);
}

void installForkHandlers() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    slots();
    ::pthread_atfork(beforeFork, afterForkInParent, afterForkInChild);
  });
}

int list(int fd) {
  for (std::size_t i = 0; i < kSlots; ++i) {
    int empty = 0;
    if (slots()[i].compare_exchange_strong(empty, fd + 1, std::memory_order_relaxed)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

class SharedHold {
 public:
  SharedHold() {
    for (;;) {
      while (forksInFlight.load() != 0) std::this_thread::yield();
      sectionsInFlight.fetch_add(1);
      if (forksInFlight.load() == 0) return;
      sectionsInFlight.fetch_sub(1);
    }
  }
  ~SharedHold() { sectionsInFlight.fetch_sub(1); }
  SharedHold(const SharedHold&) = delete;
  SharedHold& operator=(const SharedHold&) = delete;
};

}  // namespace

Descriptor::Descriptor(const std::function<int()>& open) {
  installForkHandlers();
  const SharedHold hold;
  fd_ = open();
  if (fd_ >= 0) slot_ = list(fd_);
}

Descriptor::~Descriptor() { reset(); }

Descriptor::Descriptor(Descriptor&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), slot_(std::exchange(other.slot_, -1)) {}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
    slot_ = std::exchange(other.slot_, -1);
  }
  return *this;
}

void Descriptor::reset() {
  if (fd_ < 0) return;
  const int saved = errno;
  {
    const SharedHold hold;
    if (slot_ >= 0) slots()[static_cast<std::size_t>(slot_)].store(0, std::memory_order_relaxed);
    ::close(fd_);
  }
  fd_ = -1;
  slot_ = -1;
  errno = saved;
}

}  // namespace varnok::ForkClosed
