// Boundary: the automation runtime's values (BSTR, SAFEARRAY of bytes, VARIANT) turned into the
// portable values the classes use, and back.
//
// Conversions from the runtime raise "Type mismatch" (an AutomationError) for what has no
// portable form: arrays other than one-dimensional byte arrays, and variant types with no
// counterpart that do not convert to a 32-bit integer or a double. Conversions to the runtime
// throw std::bad_alloc when memory runs out.
#pragma once

#include "frame/win/WindowsApi.h"

#include <memory>

#include "platform/Com.h"
#include "platform/Variant.h"

namespace varnok::frame::win {

// An object a host handed in (an error object, usually), seen as the platform's error object:
// its Number, Description and Source properties as they were when it arrived. It keeps the
// host's object so that it goes back to the host as the same object.
class HostObject final : public ErrorObject {
 public:
  explicit HostObject(IDispatch* object);
  ~HostObject() override;
  HostObject(const HostObject&) = delete;
  HostObject& operator=(const HostObject&) = delete;

  IDispatch* object() const { return object_; }

 private:
  IDispatch* object_;
};

// A null BSTR is the empty text; the byte length is kept, so an odd one survives.
Text textOf(BSTR value);
BSTR allocText(const Text& text);

// A null array is the absent byte array.
ByteArray bytesOf(const SAFEARRAY* array);
SAFEARRAY* allocBytes(const ByteArray& bytes);

// A variant's value, following one VT_BYREF.
Variant valueOf(const VARIANT& value);
// Stores `value` in its natural variant type into `target`, which holds nothing (initialised or
// cleared).
void store(const Variant& value, VARIANT* target);
// Writes `value` into the host variable that `argument` refers to (VT_BYREF), converted to that
// variable's type; a variant variable takes the value in its natural type. An argument passed by
// value, or a variable whose type the value does not convert to, is left as it is.
void storeThroughReference(const Variant& value, VARIANT& argument);

// One parameter in the table form: the pointer-sized slot the caller pushed.
Variant readSlot(const com::ParamDesc& param, void* slot);
// Writes a changed by-reference argument back through its slot.
void writeSlot(const com::ParamDesc& param, void* slot, const Variant& value);
// Stores a result through the final [out, retval] slot, of declared type `type`.
void writeResult(com::ValueType type, void* slot, const Variant& value);

}  // namespace varnok::frame::win
