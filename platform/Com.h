// Com: the automation platform's object model, as a plain C++ stand-in.
//
// Objects are reached through interfaces whose operations keep the order of the platform's own:
//  - Unknown: QueryInterface, AddRef, Release;
//  - Dispatch: GetTypeInfoCount, GetTypeInfo, GetIDsOfNames, Invoke;
//  - ClassFactory: CreateInstance, LockServer;
//  - ConnectionPointContainer: EnumConnectionPoints, FindConnectionPoint;
//  - ConnectionPoint: GetConnectionInterface, GetConnectionPointContainer, Advise, Unadvise,
//    EnumConnections;
//  - TypeInfo: GetTypeAttr, GetFuncDesc (the part of the platform's type information that
//    describes a dispatch interface's members).
// Every operation reports success or failure as an HResult; out-parameters are written only on
// success. An object lives as long as it holds references: it starts with one (handed to whoever
// created it) and frees itself when Release takes the count to zero; Ref<T> manages that.
//
// Differences from the platform that a caller must know:
//  - Dispatch::Invoke takes its arguments in call order (first parameter first), as a span of the
//    caller's own variants; by-reference parameters are written back into them.
//  - Names are UTF-16, compared by GetIDsOfNames without regard to ASCII letter case.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Api.h"
#include "platform/Variant.h"

namespace varnok::com {

using HResult = std::int32_t;
using DispId = std::int32_t;

constexpr HResult hresult(std::uint32_t bits) { return static_cast<HResult>(bits); }
constexpr bool succeeded(HResult result) { return result >= 0; }
constexpr bool failed(HResult result) { return result < 0; }

// Result codes, with the platform's names.
constexpr HResult kOk = 0;                                // S_OK
constexpr HResult kFalse = 1;                             // S_FALSE
constexpr HResult kNotImplemented = hresult(0x80004001);  // E_NOTIMPL
constexpr HResult kNoInterface = hresult(0x80004002);     // E_NOINTERFACE
constexpr HResult kPointer = hresult(0x80004003);         // E_POINTER
constexpr HResult kFail = hresult(0x80004005);            // E_FAIL
constexpr HResult kOutOfMemory = hresult(0x8007000E);     // E_OUTOFMEMORY
constexpr HResult kInvalidArgument = hresult(0x80070057); // E_INVALIDARG
constexpr HResult kMemberNotFound = hresult(0x80020003);  // DISP_E_MEMBERNOTFOUND
constexpr HResult kUnknownName = hresult(0x80020006);     // DISP_E_UNKNOWNNAME
constexpr HResult kException = hresult(0x80020009);       // DISP_E_EXCEPTION
constexpr HResult kBadIndex = hresult(0x8002000B);        // DISP_E_BADINDEX
constexpr HResult kBadParamCount = hresult(0x8002000E);   // DISP_E_BADPARAMCOUNT
constexpr HResult kNoAggregation = hresult(0x80040110);   // CLASS_E_NOAGGREGATION
constexpr HResult kClassNotAvailable = hresult(0x80040111);  // CLASS_E_CLASSNOTAVAILABLE
constexpr HResult kNoConnection = hresult(0x80040200);    // CONNECT_E_NOCONNECTION
constexpr HResult kCannotConnect = hresult(0x80040202);   // CONNECT_E_CANNOTCONNECT
constexpr HResult kSelfRegClass = hresult(0x80040201);    // SELFREG_E_CLASS

constexpr DispId kUnknownDispId = -1;  // DISPID_UNKNOWN

// A 128-bit identifier in the platform's layout. Its text form is
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with upper-case hex digits.
struct VARNOK_API Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};

  friend constexpr bool operator==(const Guid&, const Guid&) = default;

  std::string toString() const;
  // Reads the text form, with or without braces, hex digits in any letter case.
  static std::optional<Guid> parse(std::string_view text);
};

// The types a member's parameter or result is declared with (the type library's view).
enum class ValueType : std::uint8_t {
  None,         // no result
  Text,
  Int16,
  Int32,        // 32-bit signed integer
  Boolean,
  Double,
  Date,         // automation date
  Bytes,        // byte array
  Variant,      // any value, passed on as it is
  ErrorObject,  // the platform's error object
};

// How the type library names a type: "text", "32-bit integer", "byte array", ...
VARNOK_API const char* typeName(ValueType type);

enum class Passing : std::uint8_t { ByValue, ByReference };

// What a call asks for; Invoke accepts a combination (Method | PropertyGet for "call or read").
enum InvokeKind : std::uint8_t {
  kInvokeMethod = 1,
  kInvokePropertyGet = 2,
  kInvokePropertyPut = 4,
};

struct ParamDesc {
  std::string_view name;
  ValueType type = ValueType::Variant;
  Passing passing = Passing::ByValue;
};

// One member of an interface. Views stay valid while the library that handed them out is loaded.
struct FuncDesc {
  std::string_view name;
  DispId id = kUnknownDispId;
  InvokeKind kind = kInvokeMethod;
  std::span<const ParamDesc> params;
  ValueType result = ValueType::None;
};

enum class TypeKind : std::uint8_t { Dual, DispatchOnly };

struct TypeAttr {
  Guid guid;
  std::string_view name;
  TypeKind kind = TypeKind::Dual;
  std::uint32_t functionCount = 0;
};

// An error raised by a member, reported by Invoke with kException.
struct ExceptionInfo {
  std::int32_t number = 0;  // full 32-bit number, for example 0x800A0009
  std::string description;
  std::string source;
};

class VARNOK_API Unknown : public AutomationObject {
 public:
  static constexpr Guid kIid{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  // On success stores an interface pointer of the asked kind (with a reference added).
  virtual HResult QueryInterface(const Guid& iid, void** object) = 0;
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;
};

// Owning reference to an interface: releases what it holds.
template <typename T>
class Ref {
 public:
  Ref() = default;
  // Shares `object`, adding a reference.
  explicit Ref(T* object) : object_(object) {
    if (object_ != nullptr) object_->AddRef();
  }
  // Takes over a reference the caller already owns (an out-parameter's).
  static Ref adopt(T* object) {
    Ref ref;
    ref.object_ = object;
    return ref;
  }
  Ref(const Ref& other) : Ref(other.object_) {}
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() { reset(); }

  void reset() {
    if (object_ != nullptr) std::exchange(object_, nullptr)->Release();
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // For an out-parameter: drops what is held and hands out the slot.
  T** put() {
    reset();
    return &object_;
  }
  void** putVoid() { return reinterpret_cast<void**>(put()); }
  // Hands the reference to the caller.
  T* detach() { return std::exchange(object_, nullptr); }

  // The object's interface U, or an empty reference when it has none.
  template <typename U>
  Ref<U> query() const {
    Ref<U> result;
    if (object_ != nullptr) object_->QueryInterface(U::kIid, result.putVoid());
    return result;
  }

 private:
  T* object_ = nullptr;
};

class VARNOK_API TypeInfo : public Unknown {
 public:
  static constexpr Guid kIid{0x00020401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  virtual HResult GetTypeAttr(TypeAttr* attr) = 0;
  // kBadIndex when index >= functionCount.
  virtual HResult GetFuncDesc(std::uint32_t index, FuncDesc* desc) = 0;
};

class VARNOK_API Dispatch : public Unknown {
 public:
  static constexpr Guid kIid{0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  virtual HResult GetTypeInfoCount(std::uint32_t* count) = 0;
  virtual HResult GetTypeInfo(std::uint32_t index, TypeInfo** info) = 0;
  // names[0] is a member, the rest its parameters; ids receives one id per name
  // (kUnknownDispId and the result kUnknownName for a name that is not there).
  virtual HResult GetIDsOfNames(std::span<const std::u16string_view> names, DispId* ids) = 0;
  // Calls member `id`. Results: kMemberNotFound (no such member for `kind`), kBadParamCount,
  // kException with `exception` filled when the member raised an error (argument conversions
  // included). `argError` is kept for the platform's order of parameters and left as it is.
  virtual HResult Invoke(DispId id, std::uint16_t kind, std::span<Variant> args, Variant* result,
                         ExceptionInfo* exception, std::uint32_t* argError) = 0;
};

class VARNOK_API ClassFactory : public Unknown {
 public:
  static constexpr Guid kIid{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  // `outer` must be null (no aggregation).
  virtual HResult CreateInstance(Unknown* outer, const Guid& iid, void** object) = 0;
  // A lock keeps the library loaded while no object is alive.
  virtual HResult LockServer(bool lock) = 0;
};

class ConnectionPointContainer;

struct Connection {
  Ref<Unknown> sink;
  std::uint32_t cookie = 0;
};

class VARNOK_API ConnectionPoint : public Unknown {
 public:
  static constexpr Guid kIid{0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
  virtual HResult GetConnectionInterface(Guid* iid) = 0;
  virtual HResult GetConnectionPointContainer(ConnectionPointContainer** container) = 0;
  // kCannotConnect when the sink offers neither the event interface nor Dispatch.
  virtual HResult Advise(Unknown* sink, std::uint32_t* cookie) = 0;
  // kNoConnection for a cookie that is not connected.
  virtual HResult Unadvise(std::uint32_t cookie) = 0;
  virtual HResult EnumConnections(std::vector<Connection>* connections) = 0;
};

class VARNOK_API ConnectionPointContainer : public Unknown {
 public:
  static constexpr Guid kIid{0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
  virtual HResult EnumConnectionPoints(std::vector<Ref<ConnectionPoint>>* points) = 0;
  // kNoConnection (CONNECT_E_NOCONNECTION) when the object has no point for `iid`.
  virtual HResult FindConnectionPoint(const Guid& iid, ConnectionPoint** point) = 0;
};

// The class-object entry point every in-process server exports under the name
// "DllGetClassObject".
using GetClassObjectFunction = HResult (*)(const Guid& clsid, const Guid& iid, void** object);

// Reference counting shared by objects that implement the interfaces above.
class RefCount {
 public:
  std::uint32_t add() { return ++count_; }
  // Returns the count left; the owner deletes itself at zero.
  std::uint32_t release() { return --count_; }

 private:
  std::atomic<std::uint32_t> count_{1};
};

}  // namespace varnok::com
