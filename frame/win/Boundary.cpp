/*
 * Moves values between COM's ownership rules and the portable Variant. valueOf, store and
 * storeThroughReference handle whole VARIANTs for late-bound calls and events; readSlot, writeSlot
 * and writeResult handle the pointer-sized slots of early-bound calls; both rest on the same text,
 * byte array and object conversions. Incoming byte arrays are copied and incoming objects are
 * wrapped in a HostObject with its own reference, so the caller keeps what it passed. Outgoing
 * strings, arrays and object references belong to whoever receives them. Failures leave as C++
 * exceptions, which the caller has to catch before it returns to the host.
 */
#include "frame/win/Boundary.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include "platform/AutomationError.h"
#include "platform/Convert.h"

namespace varnok::frame::win {
namespace {

// Being noreturn, it lets readSlot end in this call without a return statement.
[[noreturn]] void typeMismatch() { throw PlatformError::raise(PlatformError::kTypeMismatch); }

// E_POINTER is negative as a 32-bit integer, so an early-bound caller receives it unchanged as its
// HRESULT.
[[noreturn]] void nullPointer() {
  throw AutomationError(static_cast<std::int32_t>(E_POINTER), "Invalid pointer");
}

// Reads property `name` of `object`; VT_EMPTY when the object has none or refuses.
VARIANT readProperty(IDispatch* object, const wchar_t* name) {
  VARIANT value;
  VariantInit(&value);
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  DISPID id = DISPID_UNKNOWN;
  if (FAILED(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) return value;
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  if (FAILED(object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &value,
                            nullptr, nullptr))) {
    // Resets the variant after a failed call, so that propertyOf neither converts nor clears a
    // half-written result.
    VariantInit(&value);
  }
  return value;
}

// Owns the variant that readProperty returns and clears it after the conversion. An
// AutomationError is absorbed so that the clearing is still reached, and T's default comes back,
// such as 0 for a number.
template <typename T>
T propertyOf(IDispatch* object, const wchar_t* name, T (*convert)(const Variant&)) {
  VARIANT value = readProperty(object, name);
  T result{};
  try {
    result = convert(valueOf(value));
  } catch (const AutomationError&) {
    // A property of an unexpected kind reads as its default.
  }
  VariantClear(&value);
  return result;
}

// Null becomes an empty reference and is no error, because a host may pass no object. Otherwise
// each call makes a new wrapper and reads the three properties again, so one host object passed
// twice yields two HostObjects.
ObjectRef objectOf(IDispatch* object) {
  if (object == nullptr) return ObjectRef();
  return std::make_shared<HostObject>(object);
}

ObjectRef objectOf(IUnknown* object) {
  if (object == nullptr) return ObjectRef();
  IDispatch* dispatch = nullptr;
  if (FAILED(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)))) typeMismatch();
  ObjectRef result = objectOf(dispatch);
  // QueryInterface added one reference and the HostObject took its own, so the local one goes back
  // here.
  dispatch->Release();
  return result;
}

// The host's object behind a value, with a reference added; null for anything else.
IDispatch* dispatchOf(const Variant& value) {
  if (!value.holds<ObjectRef>()) return nullptr;
  // An error object that did not come from a host has no IDispatch to give out, so the cast fails
  // and it counts as null.
  auto host = std::dynamic_pointer_cast<HostObject>(value.get<ObjectRef>());
  if (!host) return nullptr;
  host->object()->AddRef();
  return host->object();
}

// Types with no portable counterpart arrive as a 32-bit integer or, failing that, a double.
Variant numberOf(const VARIANT& value) {
  VARIANT converted;
  VariantInit(&converted);
  Variant result;
  // The integer is tried first: a VT_UI1 of 200 arrives as Int32 200, while a VT_UI4 of 3000000000
  // overflows it and arrives as a double. VariantChangeType follows VT_BYREF itself, so
  // byReferenceValueOf can pass its argument on whole.
  if (SUCCEEDED(VariantChangeType(&converted, const_cast<VARIANT*>(&value), 0, VT_I4))) {
    result = static_cast<std::int32_t>(converted.lVal);
  } else if (SUCCEEDED(VariantChangeType(&converted, const_cast<VARIANT*>(&value), 0, VT_R8))) {
    result = converted.dblVal;
  } else {
    typeMismatch();
  }
  VariantClear(&converted);
  return result;
}

Variant byReferenceValueOf(const VARIANT& value) {
  // The typed pointers below share the union with byref, so this one test covers them all.
  if (value.byref == nullptr) nullPointer();
  switch (value.vt & ~VT_BYREF) {
    case VT_VARIANT: return valueOf(*value.pvarVal);
    case VT_I2: return static_cast<std::int16_t>(*value.piVal);
    case VT_I4: return static_cast<std::int32_t>(*value.plVal);
    case VT_BOOL: return *value.pboolVal != VARIANT_FALSE;
    case VT_R8: return *value.pdblVal;
    case VT_DATE: return Date{*value.pdate};
    case VT_BSTR: return textOf(*value.pbstrVal);
    case VT_DISPATCH: return objectOf(*value.ppdispVal);
    case VT_UNKNOWN: return objectOf(*value.ppunkVal);
    case VT_ARRAY | VT_UI1: return bytesOf(*value.pparray);
    default: return numberOf(value);
  }
}

// Stores `value` as declared type `type` through `slot`; `replace` frees what the slot held.
void put(com::ValueType type, void* slot, const Variant& value, bool replace) {
  if (slot == nullptr) nullPointer();
  switch (type) {
    case com::ValueType::Text: {
      // The new text is made before the old one is freed: if the conversion or the allocation
      // throws, the slot still holds its old string. The byte array case keeps the same order.
      BSTR text = allocText(Convert::toText(value));
      BSTR* target = static_cast<BSTR*>(slot);
      if (replace) SysFreeString(*target);
      *target = text;
      return;
    }
    case com::ValueType::Int16: *static_cast<SHORT*>(slot) = Convert::toInt16(value); return;
    case com::ValueType::Int32: *static_cast<LONG*>(slot) = Convert::toInt32(value); return;
    // Automation's true is -1, all 16 bits set, so a C++ true must not be stored as 1.
    case com::ValueType::Boolean:
      *static_cast<VARIANT_BOOL*>(slot) = Convert::toBoolean(value) ? VARIANT_TRUE : VARIANT_FALSE;
      return;
    case com::ValueType::Double: *static_cast<double*>(slot) = Convert::toDouble(value); return;
    case com::ValueType::Date: *static_cast<DATE*>(slot) = Convert::toDate(value).value; return;
    case com::ValueType::Bytes: {
      SAFEARRAY* bytes = allocBytes(Convert::toBytes(value));
      SAFEARRAY** target = static_cast<SAFEARRAY**>(slot);
      if (replace && *target != nullptr) SafeArrayDestroy(*target);
      *target = bytes;
      return;
    }
    case com::ValueType::Variant: {
      VARIANT* target = static_cast<VARIANT*>(slot);
      // Here the old content goes first, because store initialises its target without freeing
      // anything. If store then runs out of memory, the target is left as VT_EMPTY.
      if (replace) VariantClear(target);
      store(value, target);
      return;
    }
    case com::ValueType::ErrorObject: {
      IDispatch** target = static_cast<IDispatch**>(slot);
      // The reference added by dispatchOf passes to the slot. Taking it before the old one is
      // released keeps the object alive when both are the same.
      IDispatch* object = dispatchOf(value);
      if (replace && *target != nullptr) (*target)->Release();
      *target = object;
      return;
    }
    case com::ValueType::None: return;
  }
}

}  // namespace

// Takes the reference before the properties are read; the destructor gives it back. Copying is
// deleted because a copy would release the same reference a second time.
HostObject::HostObject(IDispatch* object) : object_(object) {
  object_->AddRef();
  number = propertyOf<std::int32_t>(object_, L"Number", &Convert::toInt32);
  description = propertyOf<Text>(object_, L"Description", &Convert::toText);
  source = propertyOf<Text>(object_, L"Source", &Convert::toText);
}

HostObject::~HostObject() { object_->Release(); }

Text textOf(BSTR value) {
  if (value == nullptr) return Text();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(value);
  // The length is counted in bytes, not characters: a BSTR of 3 bytes gives a span of 3, where a
  // character count would give 1 and lose the last byte. Embedded zeros survive too.
  return Text::fromStorage(std::span<const std::uint8_t>(bytes, SysStringByteLen(value)));
}

BSTR allocText(const Text& text) {
  const std::vector<std::uint8_t> bytes = text.storageBytes();
  // The bytes go out as they are, with no code page conversion in spite of the LPCSTR type. Empty
  // text gives an allocated BSTR of length 0, not a null pointer.
  BSTR result = SysAllocStringByteLen(bytes.empty() ? nullptr : reinterpret_cast<LPCSTR>(bytes.data()),
                                      static_cast<UINT>(bytes.size()));
  if (result == nullptr) throw std::bad_alloc();
  return result;
}

ByteArray bytesOf(const SAFEARRAY* array) {
  if (array == nullptr) return ByteArray::absent();
  SAFEARRAY* source = const_cast<SAFEARRAY*>(array);
  VARTYPE type = VT_EMPTY;
  // Signed bytes are accepted beside unsigned ones because they have the same size; they are
  // copied bit for bit, so -1 becomes 255. The lower bound of the array is not looked at.
  if (SafeArrayGetDim(source) != 1 || FAILED(SafeArrayGetVartype(source, &type)) ||
      (type != VT_UI1 && type != VT_I1)) {
    typeMismatch();
  }
  const ULONG count = source->rgsabound[0].cElements;
  // Allocated before the array is locked, so that running out of memory here leaves no lock behind
  // on the host's array.
  std::vector<std::uint8_t> elements(count);
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(source, &data))) typeMismatch();
  if (count > 0) std::memcpy(elements.data(), data, count);
  SafeArrayUnaccessData(source);
  return ByteArray(std::move(elements));
}

// Absent and empty stay apart: an absent array becomes a null pointer, an empty one a SAFEARRAY
// with no elements, and bytesOf reads both back the same way.
SAFEARRAY* allocBytes(const ByteArray& bytes) {
  if (!bytes.isPresent()) return nullptr;
  const std::vector<std::uint8_t>& elements = bytes.elements();
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(elements.size()));
  if (array == nullptr) throw std::bad_alloc();
  if (!elements.empty()) {
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) {
      SafeArrayDestroy(array);
      throw std::bad_alloc();
    }
    std::memcpy(data, elements.data(), elements.size());
    SafeArrayUnaccessData(array);
  }
  return array;
}

Variant valueOf(const VARIANT& value) {
  // Has to come before the switch, which compares the whole type word and would find no case for a
  // type with VT_BYREF added.
  if ((value.vt & VT_BYREF) != 0) return byReferenceValueOf(value);
  switch (value.vt) {
    case VT_EMPTY: return EmptyValue{};
    case VT_NULL: return NullValue{};
    case VT_I2: return static_cast<std::int16_t>(value.iVal);
    case VT_I4: return static_cast<std::int32_t>(value.lVal);
    case VT_BOOL: return value.boolVal != VARIANT_FALSE;
    case VT_R8: return value.dblVal;
    case VT_DATE: return Date{value.date};
    case VT_BSTR: return textOf(value.bstrVal);
    case VT_DISPATCH: return objectOf(value.pdispVal);
    case VT_UNKNOWN: return objectOf(value.punkVal);
    case VT_ARRAY | VT_UI1: return bytesOf(value.parray);
    default: return numberOf(value);
  }
}

void store(const Variant& value, VARIANT* target) {
  VariantInit(target);
  switch (value.type()) {
    case Variant::Type::Empty: return;
    case Variant::Type::Null: target->vt = VT_NULL; return;
    case Variant::Type::Int16: target->vt = VT_I2; target->iVal = value.get<std::int16_t>(); return;
    case Variant::Type::Int32: target->vt = VT_I4; target->lVal = value.get<std::int32_t>(); return;
    case Variant::Type::Boolean:
      target->vt = VT_BOOL;
      target->boolVal = value.get<bool>() ? VARIANT_TRUE : VARIANT_FALSE;
      return;
    case Variant::Type::Double: target->vt = VT_R8; target->dblVal = value.get<double>(); return;
    case Variant::Type::Date: target->vt = VT_DATE; target->date = value.get<Date>().value; return;
    // The type is set only after the allocation has succeeded; if it throws, the target is still
    // VT_EMPTY and can be cleared.
    case Variant::Type::Text:
      target->bstrVal = allocText(value.get<Text>());
      target->vt = VT_BSTR;
      return;
    case Variant::Type::Bytes:
      target->parray = allocBytes(value.get<ByteArray>());
      target->vt = VT_ARRAY | VT_UI1;
      return;
    case Variant::Type::Object:
      target->pdispVal = dispatchOf(value);
      target->vt = VT_DISPATCH;
      return;
  }
}

void storeThroughReference(const Variant& value, VARIANT& argument) {
  if ((argument.vt & VT_BYREF) == 0 || argument.byref == nullptr) return;
  const VARTYPE variableType = argument.vt & ~VT_BYREF;
  if (variableType == VT_VARIANT) {
    VARIANT fresh;
    // Built aside first, so a failed allocation leaves the host's variant untouched. The plain
    // copy below then hands over ownership, and `fresh` must not be cleared.
    store(value, &fresh);
    VariantClear(argument.pvarVal);
    *argument.pvarVal = fresh;
    return;
  }
  VARIANT converted;
  store(value, &converted);
  // For a VT_I2 variable an Int32 of 5 is converted and stored, while 70000 overflows, the
  // conversion fails and the variable keeps its old value.
  if (converted.vt != variableType && FAILED(VariantChangeType(&converted, &converted, 0, variableType))) {
    VariantClear(&converted);
    return;
  }
  switch (variableType) {
    case VT_I2: *argument.piVal = converted.iVal; break;
    case VT_I4: *argument.plVal = converted.lVal; break;
    case VT_BOOL: *argument.pboolVal = converted.boolVal; break;
    case VT_R8: *argument.pdblVal = converted.dblVal; break;
    case VT_DATE: *argument.pdate = converted.date; break;
    case VT_BSTR:
      SysFreeString(*argument.pbstrVal);
      *argument.pbstrVal = converted.bstrVal;
      return;  // the variable owns the text now
    case VT_ARRAY | VT_UI1:
      // The array changes owner as the text does, so this case also returns past the VariantClear
      // at the end.
      if (*argument.pparray != nullptr) SafeArrayDestroy(*argument.pparray);
      *argument.pparray = converted.parray;
      return;
    default: break;
  }
  VariantClear(&converted);
}

Variant readSlot(const com::ParamDesc& param, void* slot) {
  // By value the slot is the value itself, not an address. Only the low bits count, since a caller
  // need not define the rest for a narrow type: a slot of 0x0001FFFF read as Int16 is -1.
  if (param.passing == com::Passing::ByValue) {
    const auto bits = reinterpret_cast<std::intptr_t>(slot);
    switch (param.type) {
      case com::ValueType::Text: return textOf(static_cast<BSTR>(slot));
      case com::ValueType::Int16: return static_cast<std::int16_t>(bits);
      case com::ValueType::Int32: return static_cast<std::int32_t>(bits);
      case com::ValueType::Boolean: return static_cast<VARIANT_BOOL>(bits) != VARIANT_FALSE;
      case com::ValueType::Bytes: return bytesOf(static_cast<SAFEARRAY*>(slot));
      case com::ValueType::ErrorObject: return objectOf(static_cast<IDispatch*>(slot));
      default: typeMismatch();
    }
  }
  if (slot == nullptr) nullPointer();
  switch (param.type) {
    case com::ValueType::Text: return textOf(*static_cast<BSTR*>(slot));
    case com::ValueType::Int16: return static_cast<std::int16_t>(*static_cast<SHORT*>(slot));
    case com::ValueType::Int32: return static_cast<std::int32_t>(*static_cast<LONG*>(slot));
    case com::ValueType::Boolean: return *static_cast<VARIANT_BOOL*>(slot) != VARIANT_FALSE;
    case com::ValueType::Double: return *static_cast<double*>(slot);
    case com::ValueType::Date: return Date{*static_cast<DATE*>(slot)};
    case com::ValueType::Bytes: return bytesOf(*static_cast<SAFEARRAY**>(slot));
    case com::ValueType::Variant: return valueOf(*static_cast<VARIANT*>(slot));
    case com::ValueType::ErrorObject: return objectOf(*static_cast<IDispatch**>(slot));
    case com::ValueType::None: break;
  }
  typeMismatch();
}

void writeSlot(const com::ParamDesc& param, void* slot, const Variant& value) {
  // A by-value slot is not an address to write through, so a change to such an argument is
  // dropped. By reference, the caller's old string, array or object is freed as it is replaced.
  if (param.passing == com::Passing::ByReference) put(param.type, slot, value, true);
}

// An [out] variable is undefined on entry, so nothing is freed first; doing so could free a stray
// pointer.
void writeResult(com::ValueType type, void* slot, const Variant& value) { put(type, slot, value, false); }

}  // namespace varnok::frame::win
