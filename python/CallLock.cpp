#include "python/CallLock.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "platform/AutomationError.h"

namespace varnok::python {

// Every call lock of the process, which thread waits for which, and the one mutex that guards
// them all: a wait is checked for a circle against the whole picture at once.
struct CallLocks {
  std::mutex mutex;
  // Made anew in a fork child, whose waiting threads are gone: the old one may hold their traces.
  std::condition_variable* freed = new std::condition_variable();
  std::unordered_set<CallLock*> all;
  std::unordered_map<std::thread::id, CallLock*> waitingFor;

  static CallLocks& instance() {
    // Never destroyed: objects may still be released while the interpreter shuts down.
    static CallLocks* const locks = [] {
      auto* made = new CallLocks();
      pthread_atfork(&CallLocks::prepare, &CallLocks::parent, &CallLocks::child);
      return made;
    }();
    return *locks;
  }

  // True when the thread in `wanted`, or the thread that one waits for, and so on, is `me`.
  bool waitWouldCloseACircle(const CallLock& wanted, std::thread::id me) const {
    const CallLock* lock = &wanted;
    // More steps than locks: a circle that does not pass through `me`, which cannot form.
    for (std::size_t steps = 0; lock != nullptr && lock->depth_ != 0 && steps <= all.size(); ++steps) {
      if (lock->owner_ == me) return true;
      const auto waiting = waitingFor.find(lock->owner_);
      lock = waiting == waitingFor.end() ? nullptr : waiting->second;
    }
    return false;
  }

  // The mutex is held only for moments and never while waiting, so the fork waits at most that.
  static void prepare() { instance().mutex.lock(); }
  static void parent() { instance().mutex.unlock(); }
  static void child() {
    CallLocks& locks = instance();
    const std::thread::id me = std::this_thread::get_id();
    for (CallLock* lock : locks.all) {
      if (lock->depth_ != 0 && lock->owner_ != me) {
        lock->depth_ = 0;
        lock->owner_ = {};
      }
    }
    locks.waitingFor.clear();
    locks.freed = new std::condition_variable();  // the old one is left as it is
    locks.mutex.unlock();
  }
};

CallLock::CallLock(std::string source) : source_(std::move(source)) {
  CallLocks& locks = CallLocks::instance();
  std::lock_guard guard(locks.mutex);
  locks.all.insert(this);
}

CallLock::~CallLock() {
  CallLocks& locks = CallLocks::instance();
  std::lock_guard guard(locks.mutex);
  locks.all.erase(this);
}

void CallLock::lock() {
  CallLocks& locks = CallLocks::instance();
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock guard(locks.mutex);
  if (depth_ != 0 && owner_ == me) {
    ++depth_;
    return;
  }
  while (depth_ != 0) {
    if (locks.waitWouldCloseACircle(*this, me)) {
      throw AutomationError(PlatformError::kCallRejected,
                            "Call was rejected: " + source_ +
                                " is in a call on another thread that waits for a call this thread is "
                                "in; waiting for it would deadlock",
                            source_);
    }
    locks.waitingFor[me] = this;
    locks.freed->wait(guard);
    locks.waitingFor.erase(me);
  }
  owner_ = me;
  depth_ = 1;
}

void CallLock::unlock() {
  CallLocks& locks = CallLocks::instance();
  std::lock_guard guard(locks.mutex);
  if (--depth_ != 0) return;
  owner_ = {};
  locks.freed->notify_all();
}

}  // namespace varnok::python
