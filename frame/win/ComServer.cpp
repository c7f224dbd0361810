// The Windows in-process server: class factories, the objects that carry each bound class behind
// its dual interface, its connection point and error information, and the entry points.
//
// The dual interface's table is built at run time from the class's binding: the IUnknown and
// IDispatch operations, then one entry per member in slot order. Every member's parameters (and
// its [out, retval] result) travel in pointer-sized slots (see frame/TypeLibrarySource.h), so an
// entry only needs to know how many slots its member takes; it hands them to the object, which
// reads each slot as the member's binding declares it. The type library is written from the same
// bindings, so the table and the library's description cannot disagree.
#include "frame/win/WindowsApi.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "frame/ClassTable.h"
#include "frame/TypeLibrarySource.h"
#include "frame/win/Boundary.h"
#include "frame/win/Server.h"
#include "platform/AutomationError.h"

namespace varnok::frame::win {
namespace {

// Together with serverLocks this decides whether the library may be unloaded. Both are atomic
// because objects can come and go on several threads.
std::atomic<long> liveObjects{0};
std::atomic<long> serverLocks{0};
// Set by DllMain; modulePath, and through it the loading of the type library, depends on it.
HMODULE thisModule = nullptr;

// Counts one live object of the library for as long as it exists.
class LiveObject {
 public:
  LiveObject() { ++liveObjects; }
  ~LiveObject() { --liveObjects; }
  // A copy would count down at its end without ever having counted up.
  LiveObject(const LiveObject&) = delete;
  LiveObject& operator=(const LiveObject&) = delete;
};

// An object offering one interface I besides IUnknown; it deletes itself with its last reference.
template <typename I>
class SingleInterface : public I {
 public:
  // The out pointer is cleared before a refusal, as COM requires, and a successful answer carries
  // a reference that the caller has to release.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, iid_)) return E_NOINTERFACE;
    *object = static_cast<I*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    // Kept in a local variable because refs_ no longer exists once the object has deleted itself.
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 protected:
  explicit SingleInterface(const IID& iid) : iid_(iid) {}
  // Virtual because Release deletes through this base and must reach the derived destructor;
  // protected so that outside code has to go through Release.
  virtual ~SingleInterface() = default;

 private:
  // Starts at one: the reference of whoever called new, who must release it or pass it on.
  LONG refs_ = 1;
  IID iid_;
  LiveObject live_;
};

// An error on its way to the host.
struct ErrorReport {
  std::int32_t number;
  std::string description;
  std::string source;

  // A negative number already is a failing HRESULT and passes unchanged. A positive one, such as
  // 5, would look like success to the caller, so E_FAIL takes its place.
  HRESULT result() const { return number < 0 ? static_cast<HRESULT>(number) : E_FAIL; }
};

BSTR allocUtf8(const std::string& text) { return allocText(Text::fromUtf8(text)); }

// Makes `error` the thread's error information, for hosts that ask through ISupportErrorInfo.
void setErrorInfo(const ErrorReport& error, const GUID& iid) {
  ICreateErrorInfo* create = nullptr;
  if (FAILED(CreateErrorInfo(&create))) return;
  // Held in named strings so that the character pointers stay valid through the two calls below.
  const std::u16string description = Text::fromUtf8(error.description).units();
  const std::u16string source = Text::fromUtf8(error.source).units();
  create->SetGUID(iid);
  create->SetDescription(const_cast<LPOLESTR>(reinterpret_cast<const OLECHAR*>(description.c_str())));
  create->SetSource(const_cast<LPOLESTR>(reinterpret_cast<const OLECHAR*>(source.c_str())));
  IErrorInfo* info = nullptr;
  if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
    // The thread keeps its own reference, so both local ones are released. If a step here fails,
    // the caller still has the failing HRESULT, only without a text.
    SetErrorInfo(0, info);
    info->Release();
  }
  create->Release();
}

// The strings belong to the host afterwards, which frees them as EventPoint::fire does for its
// sinks. The structure is reset first, so a string that could not be allocated is a null pointer.
void fillException(const ErrorReport& error, EXCEPINFO* exception) {
  if (exception == nullptr) return;
  *exception = EXCEPINFO{};
  exception->scode = error.result();
  try {
    exception->bstrSource = allocUtf8(error.source);
    exception->bstrDescription = allocUtf8(error.description);
  } catch (const std::bad_alloc&) {
    // The number still reaches the host.
  }
}

// Runs `member` on `object`; an error comes back with `source` standing in for an empty one.
std::optional<ErrorReport> runMember(const MemberBinding& member, void* object, std::span<Variant> args,
                                     Variant& result, const std::string& source) {
  // No exception may cross into COM, so every kind becomes a report here. The first matching
  // handler wins: bad_alloc derives from std::exception and would otherwise be reported as E_FAIL.
  // The member may have changed `args` before it failed, and the callers still write those changes
  // back.
  try {
    result = member.invoke(object, args, member.params);
    return std::nullopt;
  } catch (const AutomationError& error) {
    return ErrorReport{error.number(), error.description(), error.source().empty() ? source : error.source()};
  } catch (const std::bad_alloc&) {
    return ErrorReport{PlatformError::kOutOfMemory, PlatformError::description(PlatformError::kOutOfMemory),
                       source};
  } catch (const std::exception& error) {
    return ErrorReport{static_cast<std::int32_t>(E_FAIL), error.what(), source};
  } catch (...) {
    return ErrorReport{static_cast<std::int32_t>(E_FAIL), "Unexpected failure", source};
  }
}

// --- the dual interface's table ---

class BoundObject;
using Entry = void (*)();

// What the host holds as the dual interface: a table pointer and the object behind it.
struct Face {
  // Must stay the first field: a COM caller reads the table pointer from the start of the object
  // and passes the address of the Face as the hidden first argument, which the entries receive as
  // `face`.
  const Entry* table;
  BoundObject* owner;
};

// Both limits set how many entry functions are compiled: 16 members times slot counts 0 to 8 make
// 144. buildTable refuses a binding that exceeds either one.
constexpr std::size_t kMaxMembers = 16;
// Counts the result slot as well, so a member with a result can take at most seven parameters.
constexpr std::size_t kMaxSlots = 8;

// Ignores its number and is always void*, so expanding it over a sequence of N indexes yields N
// pointer parameters.
template <std::size_t>
using Slot = void*;

HRESULT callMember(Face* face, std::size_t index, std::span<void*> slots);

template <std::size_t Index, typename Sequence>
struct MemberEntry;
template <std::size_t Index, std::size_t... I>
struct MemberEntry<Index, std::index_sequence<I...>> {
  // One function exists for each pair of member index and slot count. On x86 the stdcall callee
  // removes its arguments from the stack, so the count must match the caller's exactly; each slot
  // too many or too few would shift the stack by 4 bytes.
  static HRESULT STDMETHODCALLTYPE call(Face* face, Slot<I>... slots) {
    std::array<void*, sizeof...(I)> values{slots...};
    return callMember(face, Index, values);
  }
};

// Element n is the entry that takes n slots. Since n starts at 0, the array is one longer than
// kMaxSlots.
template <std::size_t Index, std::size_t... Count>
std::array<Entry, kMaxSlots + 1> entriesOfMember(std::index_sequence<Count...>) {
  return {reinterpret_cast<Entry>(&MemberEntry<Index, std::make_index_sequence<Count>>::call)...};
}

template <std::size_t... Index>
std::array<std::array<Entry, kMaxSlots + 1>, kMaxMembers> memberEntries(std::index_sequence<Index...>) {
  return {entriesOfMember<Index>(std::make_index_sequence<kMaxSlots + 1>{})...};
}

// These follow the signatures of IUnknown and IDispatch with the Face in place of `this`. They are
// declared here because the table needs their addresses before BoundObject is complete.
HRESULT STDMETHODCALLTYPE faceQueryInterface(Face* face, REFIID iid, void** object);
ULONG STDMETHODCALLTYPE faceAddRef(Face* face);
ULONG STDMETHODCALLTYPE faceRelease(Face* face);
HRESULT STDMETHODCALLTYPE faceGetTypeInfoCount(Face* face, UINT* count);
HRESULT STDMETHODCALLTYPE faceGetTypeInfo(Face* face, UINT index, LCID, ITypeInfo** info);
HRESULT STDMETHODCALLTYPE faceGetIDsOfNames(Face* face, REFIID, LPOLESTR* names, UINT count, LCID,
                                            DISPID* ids);
HRESULT STDMETHODCALLTYPE faceInvoke(Face* face, DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception, UINT* argError);

// The seven entries of IUnknown and IDispatch come first, in the order those interfaces define, so
// member 0 sits at table position 7. Throws std::logic_error for a binding the table form cannot
// serve.
std::vector<Entry> buildTable(const InterfaceBinding& interface) {
  static const auto entries = memberEntries(std::make_index_sequence<kMaxMembers>{});
  if (interface.members.size() > kMaxMembers) throw std::logic_error(interface.name + " has too many members");
  std::vector<Entry> table = {
      reinterpret_cast<Entry>(&faceQueryInterface), reinterpret_cast<Entry>(&faceAddRef),
      reinterpret_cast<Entry>(&faceRelease),        reinterpret_cast<Entry>(&faceGetTypeInfoCount),
      reinterpret_cast<Entry>(&faceGetTypeInfo),    reinterpret_cast<Entry>(&faceGetIDsOfNames),
      reinterpret_cast<Entry>(&faceInvoke)};
  for (std::size_t index = 0; index < interface.members.size(); ++index) {
    const MemberBinding& member = interface.members[index];
    // The result takes one slot more: member 2 with one parameter and a result uses entries[2][2],
    // at table position 9.
    const std::size_t slots = member.params.size() + (member.result == com::ValueType::None ? 0 : 1);
    if (slots > kMaxSlots) throw std::logic_error(std::string(member.name) + " takes too many parameters");
    for (const com::ParamDesc& param : member.params) {
      if (!fitsPointerSlot(param.type, param.passing)) {
        throw std::logic_error(std::string(member.name) + " has a parameter that does not fit a slot");
      }
    }
    table.push_back(entries[index][slots]);
  }
  return table;
}

// One table per class, built once.
const Entry* tableOf(const ClassBinding& binding) {
  // Built on first use under the language's guard for local statics and not changed afterwards, so
  // the data pointers handed to the Faces stay valid. If building throws, the next call tries
  // again. A binding outside the class table makes `at` throw, which CreateInstance turns into an
  // error code.
  static const std::map<const ClassBinding*, std::vector<Entry>> tables = [] {
    std::map<const ClassBinding*, std::vector<Entry>> built;
    for (const ClassBinding* each : classTable()) built.emplace(each, buildTable(each->defaultInterface));
    return built;
  }();
  return tables.at(&binding).data();
}

// --- connection point ---

class EventPoint;

// Enumerates the one connection point of an object.
class PointEnumerator final : public SingleInterface<IEnumConnectionPoints> {
 public:
  PointEnumerator(IConnectionPoint* point, ULONG position)
      : SingleInterface(IID_IEnumConnectionPoints), point_(point), position_(position) {
    // EventPoint passes this on to the object that owns it, so an enumerator keeps the whole
    // object alive.
    point_->AddRef();
  }
  ~PointEnumerator() override { point_->Release(); }

  // Asked for two points at the start, it gives one, sets `fetched` to 1 and returns S_FALSE; a
  // further call gives none. `fetched` may be null only when at most one point is asked for.
  HRESULT STDMETHODCALLTYPE Next(ULONG count, IConnectionPoint** points, ULONG* fetched) override {
    if (points == nullptr || (count > 1 && fetched == nullptr)) return E_POINTER;
    ULONG given = 0;
    if (count > 0 && position_ == 0) {
      points[0] = point_;
      point_->AddRef();
      position_ = 1;
      given = 1;
    }
    if (fetched != nullptr) *fetched = given;
    return given == count ? S_OK : S_FALSE;
  }
  // Skipping one from the start succeeds. Skipping two also moves to the end but returns S_FALSE,
  // because only one point was there.
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    if (count == 0) return S_OK;
    const bool enough = position_ == 0 && count == 1;
    position_ = 1;
    return enough ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    position_ = 0;
    return S_OK;
  }
  // The copy starts at the same position and takes its own reference to the point.
  HRESULT STDMETHODCALLTYPE Clone(IEnumConnectionPoints** copy) override {
    if (copy == nullptr) return E_POINTER;
    *copy = new (std::nothrow) PointEnumerator(point_, position_);
    return *copy == nullptr ? E_OUTOFMEMORY : S_OK;
  }

 private:
  IConnectionPoint* point_;
  // 0 while the point is still to come, 1 once it has been given or skipped.
  ULONG position_;
};

// The connection point of an object's event interface. It lives inside the object and shares
// its reference count.
class EventPoint final : public IConnectionPoint {
 public:
  EventPoint(IConnectionPointContainer& owner, const InterfaceBinding& events)
      : owner_(owner), events_(events) {}
  // Releases the sinks that were still connected when the object went away.
  ~EventPoint() {
    for (const Sink& sink : sinks_) sink.dispatch->Release();
  }

  // Answers only for the point itself, since a connection point has its own identity in COM; the
  // way back to the object is GetConnectionPointContainer.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IConnectionPoint)) return E_NOINTERFACE;
    *object = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return owner_.AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return owner_.Release(); }

  HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override {
    if (iid == nullptr) return E_POINTER;
    *iid = toGuid(events_.iid);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** container) override {
    if (container == nullptr) return E_POINTER;
    owner_.AddRef();
    *container = &owner_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override {
    if (sink == nullptr || cookie == nullptr) return E_POINTER;
    *cookie = 0;
    IDispatch* dispatch = nullptr;
    const GUID eventIid = toGuid(events_.iid);
    // The sink is asked for the event interface first, then for plain IDispatch, which is enough
    // because events are delivered through Invoke. The reference obtained either way becomes the
    // list's.
    if (FAILED(sink->QueryInterface(eventIid, reinterpret_cast<void**>(&dispatch))) &&
        FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)))) {
      return CONNECT_E_CANNOTCONNECT;
    }
    try {
      // Cookies start at 1, so the 0 stored above cannot be mistaken for a connection when this
      // fails.
      sinks_.push_back({nextCookie_, dispatch});
    } catch (const std::bad_alloc&) {
      dispatch->Release();
      return E_OUTOFMEMORY;
    }
    *cookie = nextCookie_++;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
      if (it->cookie == cookie) {
        IDispatch* dispatch = it->dispatch;
        // Removed from the list before the release, because releasing may run the sink's own code,
        // which could call back and change the list while `it` is in use.
        sinks_.erase(it);
        dispatch->Release();
        return S_OK;
      }
    }
    return CONNECT_E_NOCONNECTION;
  }
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** connections) override {
    if (connections != nullptr) *connections = nullptr;
    return E_NOTIMPL;
  }

  // Calls every sink in connection order with the same variables; afterwards `args` holds what
  // the sinks left in them. A sink that disconnects during the event does not disturb the
  // others; what a sink reports back is not examined.
  void fire(DispId id, std::span<Variant> args) {
    if (sinks_.empty()) return;
    const MemberBinding* event = events_.find(id, com::kInvokeMethod);
    // `storage` owns the values and `passed` is the argument array laid over it. Both get their
    // full size at once, because `passed` points into `storage` and growth would leave those
    // pointers dangling.
    std::vector<VARIANT> storage(args.size());
    std::vector<VARIANT> passed(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
      store(args[i], &storage[i]);
      VARIANT& argument = passed[args.size() - 1 - i];  // the platform passes the last one first
      VariantInit(&argument);
      const bool byRef = event != nullptr && event->params[i].passing == com::Passing::ByReference;
      if (!byRef) {
        // A plain copy that owns nothing: only `storage` is cleared at the end, so nothing is
        // freed twice.
        argument = storage[i];
      } else if (storage[i].vt == VT_EMPTY || storage[i].vt == VT_NULL) {
        // Empty and Null cannot be combined with VT_BYREF, so the sink gets the whole variant by
        // reference and may put a value of another type in it.
        argument.vt = VT_BYREF | VT_VARIANT;
        argument.pvarVal = &storage[i];
      } else {
        // An Int32 of 7 goes out as VT_BYREF | VT_I4 pointing at that 7; if the sink writes 9
        // there, valueOf below reads 9 back into `args`.
        argument.vt = static_cast<VARTYPE>(VT_BYREF | storage[i].vt);
        argument.byref = &storage[i].lVal;  // every member of the value union starts here
      }
    }
    // Each sink is held by a reference of its own for the length of the event. One that an earlier
    // sink disconnects is therefore still called this time, and one connected meanwhile waits for
    // the next event.
    std::vector<IDispatch*> snapshot;
    for (const Sink& sink : sinks_) {
      sink.dispatch->AddRef();
      snapshot.push_back(sink.dispatch);
    }
    for (IDispatch* sink : snapshot) {
      DISPPARAMS params = {passed.data(), nullptr, static_cast<UINT>(passed.size()), 0};
      EXCEPINFO ignored{};
      UINT argError = 0;
      sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, &ignored, &argError);
      // The caller of Invoke owns the strings a sink puts in its exception record; SysFreeString
      // accepts the null ones.
      SysFreeString(ignored.bstrSource);
      SysFreeString(ignored.bstrDescription);
      SysFreeString(ignored.bstrHelpFile);
      sink->Release();
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
      try {
        args[i] = valueOf(storage[i]);
      } catch (const AutomationError&) {
        // A value the sink left that has no portable form: the variable stays as it was.
      }
      VariantClear(&storage[i]);
    }
  }

 private:
  struct Sink {
    // Identifies the connection to Unadvise; a value is not handed out again when its sink
    // disconnects.
    DWORD cookie;
    // Holds one reference, given back by Unadvise or by the destructor of the point.
    IDispatch* dispatch;
  };

  IConnectionPointContainer& owner_;
  const InterfaceBinding& events_;
  std::vector<Sink> sinks_;
  DWORD nextCookie_ = 1;
};

// --- the object of a bound class ---

class BoundObject final : public IConnectionPointContainer,
                          public IProvideClassInfo,
                          public ISupportErrorInfo,
                          private EventRaiser {
 public:
  // The point exists before the hookup, so an event raised while the instance is being connected
  // already finds it. The hookup gives the instance this object as its event raiser, and the relay
  // it returns must live as long as the instance.
  explicit BoundObject(const ClassBinding& binding)
      : binding_(binding), face_{tableOf(binding), this}, source_(binding.progId()), instance_(binding.create()) {
    if (binding.events) {
      point_ = std::make_unique<EventPoint>(*this, binding.events->interface);
      relay_ = binding.events->hookup(instance_.get(), *this);
    }
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // IUnknown and IDispatch are both answered with the Face, not with one of the C++ bases. COM
    // compares objects by their IUnknown pointer, so this answer has to be the same whichever
    // interface was asked.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
        IsEqualIID(iid, toGuid(binding_.defaultInterface.iid))) {
      *object = &face_;
    } else if (point_ && IsEqualIID(iid, IID_IConnectionPointContainer)) {
      *object = static_cast<IConnectionPointContainer*>(this);
    } else if (IsEqualIID(iid, IID_IProvideClassInfo)) {
      *object = static_cast<IProvideClassInfo*>(this);
    } else if (IsEqualIID(iid, IID_ISupportErrorInfo)) {
      *object = static_cast<ISupportErrorInfo*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) override {
    if (points == nullptr) return E_POINTER;
    *points = nullptr;
    if (!point_) return E_NOTIMPL;
    *points = new (std::nothrow) PointEnumerator(point_.get(), 0);
    return *points == nullptr ? E_OUTOFMEMORY : S_OK;
  }
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
    if (point == nullptr) return E_POINTER;
    *point = nullptr;
    if (!point_ || !IsEqualIID(iid, toGuid(binding_.events->interface.iid))) return CONNECT_E_NOCONNECTION;
    // The point shares the object's count, so a host that holds only the point still keeps the
    // object alive.
    point_->AddRef();
    *point = point_.get();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** info) override {
    return typeInfoOf(toGuid(binding_.clsid), info);
  }

  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override {
    // Only calls through the default interface leave error information behind; S_OK tells the host
    // that it may ask for it after a failure.
    return IsEqualIID(iid, toGuid(binding_.defaultInterface.iid)) ? S_OK : S_FALSE;
  }

  HRESULT typeInfo(UINT index, ITypeInfo** info) {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    // Index 0 is the only one, matching the count of 1 that faceGetTypeInfoCount reports.
    if (index != 0) return DISP_E_BADINDEX;
    return typeInfoOf(toGuid(binding_.defaultInterface.iid), info);
  }

  // The first name is the member, the others are its parameters, identified by position from 0:
  // "EncodeUTF8" with "strUnicode" gives the member's identifier and 0. A name that is not found
  // gets DISPID_UNKNOWN and the remaining ones are still looked up, but with an unknown member no
  // parameter can be found.
  HRESULT idsOfNames(LPOLESTR* names, UINT count, DISPID* ids) {
    if (count == 0) return S_OK;
    if (names == nullptr || ids == nullptr) return E_POINTER;
    const InterfaceBinding& interface = binding_.defaultInterface;
    const std::optional<DispId> memberId = interface.idOf(nameOf(names[0]));
    ids[0] = memberId.value_or(DISPID_UNKNOWN);
    bool allFound = memberId.has_value();
    for (UINT i = 1; i < count; ++i) {
      ids[i] = DISPID_UNKNOWN;
      for (const MemberBinding& member : interface.members) {
        if (!memberId || member.id != *memberId) continue;
        for (std::size_t p = 0; p < member.params.size(); ++p) {
          if (sameName(nameOf(names[i]), member.params[p].name)) ids[i] = static_cast<DISPID>(p);
        }
      }
      allFound = allFound && ids[i] != DISPID_UNKNOWN;
    }
    return allFound ? S_OK : DISP_E_UNKNOWNNAME;
  }

  // A late-bound call: the arguments are converted to the member's declared types, and a
  // by-reference parameter the member changed is written back into the host's variable when the
  // host passed one (VT_BYREF), in that variable's type.
  HRESULT invoke(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                 UINT* argError) {
    if (params == nullptr) return E_INVALIDARG;
    // The flags may be combined, since a host often cannot tell a method call from a property
    // read, so `find` is given the whole mask.
    std::uint16_t kind = static_cast<std::uint16_t>(
        flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT));
    // Assigning an object reference is served by the same member as assigning a value.
    if ((flags & DISPATCH_PROPERTYPUTREF) != 0) kind = static_cast<std::uint16_t>(kind | DISPATCH_PROPERTYPUT);
    const MemberBinding* member = binding_.defaultInterface.find(id, kind);
    if (member == nullptr) return DISP_E_MEMBERNOTFOUND;
    const bool put = member->kind == com::kInvokePropertyPut;
    // A property put carries its new value as the single named argument DISPID_PROPERTYPUT. Other
    // named arguments are refused, so everything below can go by position.
    if (params->cNamedArgs > (put ? 1u : 0u)) return DISP_E_NONAMEDARGS;
    if (params->cNamedArgs == 1 && params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) return DISP_E_NONAMEDARGS;
    const std::size_t count = params->cArgs;
    // The count must match exactly, because the bindings know no optional parameters; the new
    // value of a property put counts as one.
    if (count != member->params.size()) return DISP_E_BADPARAMCOUNT;
    // The platform lists the last argument first: with three arguments, parameter 0 is rgvarg[2].
    auto hostArgument = [&](std::size_t i) -> VARIANT& { return params->rgvarg[count - 1 - i]; };

    std::vector<Variant> args;
    std::vector<Variant> before;
    Variant value;
    std::optional<ErrorReport> error;
    try {
      for (std::size_t i = 0; i < count; ++i) {
        // Set before each conversion, so that when valueOf throws it already names the offending
        // argument by its place in the host's reversed array.
        if (argError != nullptr) *argError = static_cast<UINT>(count - 1 - i);
        args.push_back(valueOf(hostArgument(i)));
      }
      // Kept for comparison, so that only variables the member really changed are written and the
      // others keep their type and content.
      before = args;
      error = runMember(*member, instance_.get(), args, value, source_);
      // Changed arguments go back even when the member failed, while the result is stored only on
      // success.
      for (std::size_t i = 0; i < count; ++i) {
        if (member->params[i].passing == com::Passing::ByReference && !(args[i] == before[i])) {
          storeThroughReference(args[i], hostArgument(i));
        }
      }
      if (!error && result != nullptr && member->result != com::ValueType::None) store(value, result);
    } catch (const AutomationError& failure) {
      // Arises from the conversions, not from the member, so the class's ProgID serves as the
      // source.
      error = ErrorReport{failure.number(), failure.description(), source_};
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    if (!error) return S_OK;
    fillException(*error, exception);
    return DISP_E_EXCEPTION;
  }

  // An early-bound call through member `index`'s table entry.
  HRESULT call(std::size_t index, std::span<void*> slots) {
    const InterfaceBinding& interface = binding_.defaultInterface;
    if (index >= interface.members.size()) return E_UNEXPECTED;
    const MemberBinding& member = interface.members[index];
    const std::size_t count = member.params.size();
    std::optional<ErrorReport> error;
    try {
      // Checked before the member runs, so that a call with nowhere to put its result has no
      // effect. The result slot follows the parameters: with two of them it is slots[2].
      if (member.result != com::ValueType::None && slots[count] == nullptr) return E_POINTER;
      std::vector<Variant> args;
      for (std::size_t i = 0; i < count; ++i) args.push_back(readSlot(member.params[i], slots[i]));
      const std::vector<Variant> before = args;
      Variant value;
      error = runMember(member, instance_.get(), args, value, source_);
      for (std::size_t i = 0; i < count; ++i) {
        // writeSlot ignores by-value slots, so a member may alter its own copies without the
        // caller noticing.
        if (!(args[i] == before[i])) writeSlot(member.params[i], slots[i], args[i]);
      }
      if (!error && member.result != com::ValueType::None) writeResult(member.result, slots[count], value);
    } catch (const AutomationError& failure) {
      error = ErrorReport{failure.number(), failure.description(), source_};
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    if (!error) return S_OK;
    // An early-bound caller gets nothing but an HRESULT, so the text and the source travel as the
    // thread's error information.
    setErrorInfo(*error, toGuid(interface.iid));
    return error->result();
  }

 private:
  // Private, so that outside code cannot bypass Release. Members are destroyed in reverse order of
  // declaration: the point with its sinks, then the instance, then the relay; keep that in mind
  // when reordering the fields.
  ~BoundObject() = default;

  static std::u16string_view nameOf(LPOLESTR name) {
    // A null name is read as empty text. The cast relies on OLECHAR being a 16-bit unit on
    // Windows.
    return name == nullptr ? std::u16string_view() : std::u16string_view(reinterpret_cast<const char16_t*>(name));
  }

  static HRESULT typeInfoOf(const GUID& guid, ITypeInfo** info) {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    ITypeLib* library = embeddedTypeLibrary();
    if (library == nullptr) return TYPE_E_CANTLOADLIBRARY;
    const HRESULT result = library->GetTypeInfoOfGuid(guid, info);
    // Gives back the reference that embeddedTypeLibrary added for this call; the static one keeps
    // the library loaded.
    library->Release();
    return result;
  }

  // The instance raises its events here through EventRaiser; for a class without an event
  // interface they go nowhere.
  void fire(DispId id, std::span<Variant> args) override {
    if (point_) point_->fire(id, args);
  }

  // The first reference is the creator's; Factory::CreateInstance gives it back after its query.
  LONG refs_ = 1;
  const ClassBinding& binding_;
  Face face_;
  std::string source_;
  LiveObject live_;
  std::shared_ptr<void> relay_;  // destroyed after the object that calls it
  Instance instance_;
  std::unique_ptr<EventPoint> point_;
};

// Stands after BoundObject because it needs the complete class; the entry templates above only
// know its declaration.
HRESULT callMember(Face* face, std::size_t index, std::span<void*> slots) {
  return face->owner->call(index, slots);
}
HRESULT STDMETHODCALLTYPE faceQueryInterface(Face* face, REFIID iid, void** object) {
  return face->owner->QueryInterface(iid, object);
}
ULONG STDMETHODCALLTYPE faceAddRef(Face* face) { return face->owner->AddRef(); }
ULONG STDMETHODCALLTYPE faceRelease(Face* face) { return face->owner->Release(); }
HRESULT STDMETHODCALLTYPE faceGetTypeInfoCount(Face*, UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 1;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE faceGetTypeInfo(Face* face, UINT index, LCID, ITypeInfo** info) {
  return face->owner->typeInfo(index, info);
}
HRESULT STDMETHODCALLTYPE faceGetIDsOfNames(Face* face, REFIID, LPOLESTR* names, UINT count, LCID,
                                            DISPID* ids) {
  return face->owner->idsOfNames(names, count, ids);
}
HRESULT STDMETHODCALLTYPE faceInvoke(Face* face, DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception, UINT* argError) {
  return face->owner->invoke(id, flags, params, result, exception, argError);
}

// --- class factory ---

class Factory final : public SingleInterface<IClassFactory> {
 public:
  explicit Factory(const ClassBinding& binding) : SingleInterface(IID_IClassFactory), binding_(binding) {}

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    BoundObject* created = nullptr;
    // Building the tables or creating the instance can throw, and this is the last place to turn
    // that into an error code for the host.
    try {
      created = new BoundObject(binding_);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (...) {
      return E_UNEXPECTED;
    }
    const HRESULT result = created->QueryInterface(iid, object);
    // Gives back the creator's reference. After a successful query the host's one remains; after a
    // refused interface this was the last one and destroys the object.
    created->Release();
    return result;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    // A count and not a switch: each lock needs its own unlock before the library may be unloaded.
    lock ? ++serverLocks : --serverLocks;
    return S_OK;
  }

 private:
  const ClassBinding& binding_;
};

}  // namespace

HMODULE module() { return thisModule; }

std::wstring modulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(thisModule, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A path that does not fit is cut off and reported with the full buffer size, so only a
    // smaller length is complete. The buffer then doubles, from 260 to 520 and on. A length of 0
    // means failure and gives an empty path.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

ITypeLib* embeddedTypeLibrary() {
  // Loaded once, on first use; a failed load is remembered as null and not tried again.
  // REGKIND_NONE loads the library without registering it. The static keeps one reference of its
  // own, and each caller gets another that it must release.
  static ITypeLib* const library = [] {
    ITypeLib* loaded = nullptr;
    const std::wstring path = modulePath();
    if (path.empty() || FAILED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, &loaded))) return static_cast<ITypeLib*>(nullptr);
    return loaded;
  }();
  if (library != nullptr) library->AddRef();
  return library;
}

// Copied field by field because the two types are unrelated to the compiler; fromGuid is the exact
// inverse.
GUID toGuid(const com::Guid& guid) {
  GUID result{};
  result.Data1 = guid.data1;
  result.Data2 = guid.data2;
  result.Data3 = guid.data3;
  for (std::size_t i = 0; i < 8; ++i) result.Data4[i] = guid.data4[i];
  return result;
}

com::Guid fromGuid(const GUID& guid) {
  com::Guid result;
  result.data1 = guid.Data1;
  result.data2 = guid.Data2;
  result.data3 = guid.Data3;
  for (std::size_t i = 0; i < 8; ++i) result.data4[i] = guid.Data4[i];
  return result;
}

}  // namespace varnok::frame::win

using namespace varnok::frame::win;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD, LPVOID) {
  // The reason for the call is not looked at: the handle is the same on every call, so storing it
  // again changes nothing.
  varnok::frame::win::thisModule = instance;
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  const varnok::frame::ClassBinding* binding = varnok::frame::findClass(fromGuid(clsid));
  if (binding == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
  Factory* factory = new (std::nothrow) Factory(*binding);
  if (factory == nullptr) return E_OUTOFMEMORY;
  const HRESULT result = factory->QueryInterface(iid, object);
  // Leaves the host's reference alone after a successful query, or destroys the factory when the
  // interface was refused.
  factory->Release();
  return result;
}

// Factories and enumerators count as live objects too, so a host that holds nothing but a factory
// keeps the library loaded.
STDAPI DllCanUnloadNow() { return liveObjects == 0 && serverLocks == 0 ? S_OK : S_FALSE; }
