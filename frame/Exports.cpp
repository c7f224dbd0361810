/*
 * Gives a host the class factory for a class identifier, found through findClass, and reports from
 * the ServerLock counts whether the library can be unloaded.
 */
#include "frame/Exports.h"

#include <new>

#include "frame/ClassTable.h"
#include "frame/ComObject.h"
#include "frame/Objects.h"

using varnok::com::HResult;

HResult DllGetClassObject(const varnok::com::Guid& clsid, const varnok::com::Guid& iid, void** object) {
  if (object == nullptr) return varnok::com::kPointer;
  *object = nullptr;
  const varnok::frame::ClassBinding* binding = varnok::frame::findClass(clsid);
  if (binding == nullptr) return varnok::com::kClassNotAvailable;
  // Allocation failure leaves as a result code, not as an exception through the C entry point.
  try {
    return varnok::frame::makeClassFactory(*binding)->QueryInterface(iid, object);
  } catch (const std::bad_alloc&) {
    return varnok::com::kOutOfMemory;
  }
}

HResult DllCanUnloadNow() {
  return varnok::frame::ServerLock::idle() ? varnok::com::kOk : varnok::com::kFalse;
}
