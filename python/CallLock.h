// CallLock: lets calls on one object run one at a time, across threads and across fork.
//
// A thread that calls an object waits while another thread is in a call on it; the thread that is
// already in a call on it goes straight in (an event handler runs inside the call that raised it,
// and the class itself decides what such a call may do). Waiting never ends in a deadlock: a
// thread whose wait would close a circle of threads each waiting for an object the next one is in
// (two objects whose event handlers call each other, from two threads) is refused with an
// AutomationError instead, and the other threads of the circle go on once its call has ended.
//
// A fork child has only the thread that forked: every call that another thread was making is
// over in the child, and the objects it was in are free there. The calls of the forking thread
// itself (a handler that forks) go on in the child as in the parent.
#pragma once

#include <string>
#include <thread>

namespace varnok::python {

class CallLock {
 public:
  // `source` names the object in the refusal's error ("varnok.DES").
  explicit CallLock(std::string source);
  ~CallLock();
  CallLock(const CallLock&) = delete;
  CallLock& operator=(const CallLock&) = delete;

  // Waits until this thread may call; throws AutomationError when waiting would deadlock.
  void lock();
  void unlock();
  // True in a call that the calling thread made from inside its own call on the object (a handler
  // calling back); asked only by the thread in the call.
  bool reentered() const { return depth_ > 1; }

 private:
  friend struct CallLocks;
  std::string source_;
  std::thread::id owner_;  // the thread in a call, when depth_ is not 0
  unsigned depth_ = 0;
};

}  // namespace varnok::python
