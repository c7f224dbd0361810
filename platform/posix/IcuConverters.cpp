#include "platform/posix/IcuConverters.h"

#include <pthread.h>

#include <mutex>

namespace varnok::IcuConverters {
namespace {

constinit std::mutex openAndClose;

// Taken by the forking thread before fork and released on both sides after it; in the child the
// forking thread is the only one, so the lock is free and ICU's lock is too.
void lockForFork() { openAndClose.lock(); }
void unlockAfterFork() { openAndClose.unlock(); }

const bool forkHandlersInstalled =
    pthread_atfork(lockForFork, unlockAfterFork, unlockAfterFork) == 0;

}  // namespace

void Closer::operator()(UConverter* converter) const {
  const std::lock_guard lock(openAndClose);
  ucnv_close(converter);
}

Converter open(const char* name, UErrorCode& status) {
  static_cast<void>(forkHandlersInstalled);
  const std::lock_guard lock(openAndClose);
  return Converter(ucnv_open(name, &status));
}

}  // namespace varnok::IcuConverters
