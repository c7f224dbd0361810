// ComObject: reference counting and liveness for the objects the frame hands out.
#pragma once

#include <cstdint>

#include "platform/Com.h"

namespace varnok::frame {

// Objects and factory locks alive in this library. The library may be unloaded when both are 0.
namespace ServerLock {
void addObject();
void removeObject();
void lock();
void unlock();
bool idle();
}  // namespace ServerLock

// Counts one live object of the library for as long as it exists.
class LiveObject {
 public:
  LiveObject() { ServerLock::addObject(); }
  ~LiveObject() { ServerLock::removeObject(); }
  LiveObject(const LiveObject&) = delete;
  LiveObject& operator=(const LiveObject&) = delete;
};

// Implements AddRef and Release of every interface in `Interfaces` on one shared count; the
// object deletes itself when the count reaches zero. It starts with one reference.
template <typename... Interfaces>
class ComObject : public Interfaces... {
 public:
  std::uint32_t AddRef() override { return refs_.add(); }
  std::uint32_t Release() override {
    const std::uint32_t left = refs_.release();
    if (left == 0) delete this;
    return left;
  }

 protected:
  ComObject() = default;
  ~ComObject() override = default;

  // Stores `iface` in `object` with a reference added; kOk.
  template <typename I>
  com::HResult hand(I* iface, void** object) {
    *object = iface;
    AddRef();
    return com::kOk;
  }

 private:
  com::RefCount refs_;
  LiveObject live_;
};

}  // namespace varnok::frame
