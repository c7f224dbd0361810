#include "frame/Objects.h"

#include <atomic>
#include <new>
#include <vector>

#include "platform/Engaged.h"

#include "frame/ClassTable.h"
#include "frame/ComObject.h"
#include "frame/Exports.h"

namespace varnok::frame {

using com::HResult;

namespace ServerLock {
namespace {
std::atomic<long> liveObjects{0};
std::atomic<long> locks{0};
}  // namespace

void addObject() { ++liveObjects; }
void removeObject() { --liveObjects; }
void lock() { ++locks; }
void unlock() { --locks; }
// Both counters must be back at zero, so each addObject needs its removeObject and each lock its
// unlock. One lock with no live object already makes this false.
bool idle() { return liveObjects.load() == 0 && locks.load() == 0; }
}  // namespace ServerLock

namespace {

// The answer is kException in either case, so callers can return it directly. A null `exception`
// loses the details but not the failure.
HResult reportException(com::ExceptionInfo* exception, std::int32_t number, std::string description,
                        std::string source) {
  if (exception != nullptr) {
    *exception = {number, std::move(description), std::move(source)};
  }
  return com::kException;
}

// Runs `member` on `object`; errors become kException with `source` filling an empty source.
HResult runMember(const MemberBinding& member, void* object, std::span<Variant> args,
                  Variant* result, com::ExceptionInfo* exception, const std::string& source) {
  try {
    // The value stays in a local until the member has returned, so a member that throws leaves
    // `*result` as it was.
    Variant value = member.invoke(object, args, member.params);
    if (result != nullptr) *result = std::move(value);
    return com::kOk;
  } catch (const AutomationError& error) {
    return reportException(exception, error.number(), error.description(),
                           error.source().empty() ? source : error.source());
  } catch (const std::bad_alloc&) {
    // bad_alloc has to be caught ahead of its base std::exception, or the general handler would
    // report it as kFail instead of the out-of-memory number.
    return reportException(exception, PlatformError::kOutOfMemory,
                           PlatformError::description(PlatformError::kOutOfMemory), source);
  } catch (const std::exception& error) {
    return reportException(exception, com::kFail, error.what(), source);
  }
}

// The shared Invoke of bound objects and callback sinks.
HResult invokeOn(const InterfaceBinding& interface, void* object, DispId id, std::uint16_t kind,
                 std::span<Variant> args, Variant* result, com::ExceptionInfo* exception,
                 const std::string& source) {
  // The lookup takes the kind of call as well as the identifier, so a known identifier used with
  // the wrong kind can end as kMemberNotFound.
  const MemberBinding* member = interface.find(id, kind);
  if (member == nullptr) return com::kMemberNotFound;
  // The count must match exactly, as nothing fills in an argument that was left out. Two arguments
  // for LogTools.WriteLog, which has three parameters, stop here before the member runs.
  if (args.size() != member->params.size()) return com::kBadParamCount;
  return runMember(*member, object, args, result, exception, source);
}

// The first name is a member and the others are parameters of that member, whose identifiers are
// their positions. For LogTools, the names WriteLog and msg give 0x60030000 and 2. One unknown
// name makes the whole call return kUnknownName, but the slots of the names that were found are
// still filled.
HResult idsOfNames(const InterfaceBinding& interface, std::span<const std::u16string_view> names,
                   DispId* ids) {
  if (names.empty()) return com::kOk;
  if (ids == nullptr) return com::kPointer;
  const std::optional<DispId> memberId = interface.idOf(names[0]);
  ids[0] = memberId.value_or(com::kUnknownDispId);
  bool allFound = memberId.has_value();
  for (std::size_t i = 1; i < names.size(); ++i) {
    // Each slot is preset to unknown, so the caller can tell which names failed. If the member
    // itself was not found, the check below skips every table entry and the slots stay this way.
    ids[i] = com::kUnknownDispId;
    // The search goes on after a member with the right identifier, because entries of different
    // kinds may share one. If several of them have the parameter name, the last match decides the
    // position.
    for (const MemberBinding& member : interface.members) {
      if (!memberId || member.id != *memberId) continue;
      for (std::size_t p = 0; p < member.params.size(); ++p) {
        if (sameName(names[i], member.params[p].name)) ids[i] = static_cast<DispId>(p);
      }
    }
    allFound = allFound && ids[i] != com::kUnknownDispId;
  }
  return allFound ? com::kOk : com::kUnknownName;
}

// Describes one interface table to callers that ask for type information. It reads the table on
// each request instead of copying it at construction, so the InterfaceBinding must live longer
// than this object.
class InterfaceTypeInfo final : public ComObject<com::TypeInfo> {
 public:
  explicit InterfaceTypeInfo(const InterfaceBinding& interface) : interface_(interface) {}

  HResult QueryInterface(const com::Guid& iid, void** object) override {
    if (object == nullptr) return com::kPointer;
    *object = nullptr;
    if (iid == com::Unknown::kIid || iid == com::TypeInfo::kIid) return hand<com::TypeInfo>(this, object);
    return com::kNoInterface;
  }
  HResult GetTypeAttr(com::TypeAttr* attr) override {
    if (attr == nullptr) return com::kPointer;
    *attr = {interface_.iid, interface_.name, interface_.kind,
             static_cast<std::uint32_t>(interface_.members.size())};
    return com::kOk;
  }
  HResult GetFuncDesc(std::uint32_t index, com::FuncDesc* desc) override {
    if (desc == nullptr) return com::kPointer;
    // `index` is a position in the member table, not a dispatch identifier. With two members, 0
    // and 1 are valid and 2 gives kBadIndex.
    if (index >= interface_.members.size()) return com::kBadIndex;
    *desc = interface_.members[index].describe();
    return com::kOk;
  }

 private:
  const InterfaceBinding& interface_;
};

HResult typeInfoOf(const InterfaceBinding& interface, std::uint32_t index, com::TypeInfo** info) {
  if (info == nullptr) return com::kPointer;
  *info = nullptr;
  // Index 0 is the only valid one, in step with the count of 1 that
  // TableDispatch::GetTypeInfoCount reports. The reference the new object starts with passes to
  // the caller.
  if (index != 0) return com::kBadIndex;
  *info = new InterfaceTypeInfo(interface);
  return com::kOk;
}

// The connection point of a bound object's event interface. It lives inside the object and
// shares its reference count.
class EventPoint final : public com::ConnectionPoint {
 public:
  EventPoint(com::ConnectionPointContainer& owner, const InterfaceBinding& events)
      : owner_(owner), events_(events) {}

  HResult QueryInterface(const com::Guid& iid, void** object) override {
    if (object == nullptr) return com::kPointer;
    *object = nullptr;
    // Only the point's own interfaces are answered here, although the count is shared. A client
    // gets back to the object through GetConnectionPointContainer.
    if (iid != com::Unknown::kIid && iid != com::ConnectionPoint::kIid) return com::kNoInterface;
    *object = static_cast<com::ConnectionPoint*>(this);
    AddRef();
    return com::kOk;
  }
  // Counting on the owner lets a client that holds just the point keep the whole object alive. A
  // separate count could not do that, since the point is a member of the object and ends with it.
  std::uint32_t AddRef() override { return owner_.AddRef(); }
  std::uint32_t Release() override { return owner_.Release(); }

  HResult GetConnectionInterface(com::Guid* iid) override {
    if (iid == nullptr) return com::kPointer;
    *iid = events_.iid;
    return com::kOk;
  }
  HResult GetConnectionPointContainer(com::ConnectionPointContainer** container) override {
    if (container == nullptr) return com::kPointer;
    owner_.AddRef();
    *container = &owner_;
    return com::kOk;
  }
  HResult Advise(com::Unknown* sink, std::uint32_t* cookie) override {
    if (sink == nullptr || cookie == nullptr) return com::kPointer;
    com::Ref<com::Dispatch> dispatch;
    // The event interface is tried first and plain Dispatch second, so a sink that does not know
    // the specific interface, such as FunctionSink, can still connect.
    if (com::failed(sink->QueryInterface(events_.iid, dispatch.putVoid())) &&
        com::failed(sink->QueryInterface(com::Dispatch::kIid, dispatch.putVoid()))) {
      return com::kCannotConnect;
    }
    *cookie = nextCookie_++;
    // These references keep the sink alive until Unadvise or the end of the object. A sink that in
    // turn holds a reference to the object must be disconnected explicitly, or the two keep each
    // other alive.
    sinks_.push_back({*cookie, com::Ref<com::Unknown>(sink), std::move(dispatch)});
    return com::kOk;
  }
  HResult Unadvise(std::uint32_t cookie) override {
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
      if (it->cookie == cookie) {
        sinks_.erase(it);
        return com::kOk;
      }
    }
    // Also reached when a cookie is used a second time, since the first Unadvise removed its
    // entry.
    return com::kNoConnection;
  }
  HResult EnumConnections(std::vector<com::Connection>* connections) override {
    if (connections == nullptr) return com::kPointer;
    connections->clear();
    for (const Sink& sink : sinks_) connections->push_back({sink.unknown, sink.cookie});
    return com::kOk;
  }

  // Calls every sink in connection order. A sink that disconnects during the event does not
  // disturb the others; what a sink reports back is not examined.
  void fire(DispId id, std::span<Variant> args) {
    // The copy holds its own references, so Advise and Unadvise may change sinks_ while the loop
    // runs. A sink removed during the event still receives this one if its turn had not come, and
    // a sink added during it is first called for the next event.
    const std::vector<Sink> snapshot = sinks_;
    for (const Sink& sink : snapshot) {
      com::ExceptionInfo ignored;
      std::uint32_t argError = 0;
      sink.dispatch->Invoke(id, com::kInvokeMethod, args, nullptr, &ignored, &argError);
    }
  }

 private:
  struct Sink {
    std::uint32_t cookie;
    // The pointer as it was passed to Advise, which EnumConnections reports. Events go through
    // `dispatch` instead.
    com::Ref<com::Unknown> unknown;
    com::Ref<com::Dispatch> dispatch;
  };

  // Deliberately not a counted reference: the point is part of its owner, and a counted one would
  // make the object keep itself alive.
  com::ConnectionPointContainer& owner_;
  const InterfaceBinding& events_;
  std::vector<Sink> sinks_;
  // Unadvise does not move this back. After cookies 1 and 2 have been given out, dropping 1 still
  // gives the next sink 3.
  std::uint32_t nextCookie_ = 1;
};

// Dispatch over one interface table and the C++ object that implements it.
template <typename... More>
class TableDispatch : public ComObject<com::Dispatch, More...> {
 public:
  HResult GetTypeInfoCount(std::uint32_t* count) override {
    if (count == nullptr) return com::kPointer;
    *count = 1;
    return com::kOk;
  }
  HResult GetTypeInfo(std::uint32_t index, com::TypeInfo** info) override {
    return typeInfoOf(*interface_, index, info);
  }
  HResult GetIDsOfNames(std::span<const std::u16string_view> names, DispId* ids) override {
    return idsOfNames(*interface_, names, ids);
  }
  HResult Invoke(DispId id, std::uint16_t kind, std::span<Variant> args, Variant* result,
                 com::ExceptionInfo* exception, std::uint32_t*) override {
    return invokeOn(*interface_, target_, id, kind, args, result, exception, source_);
  }

 protected:
  // `source` fills the source of errors that come without one.
  void setTarget(const InterfaceBinding& interface, void* target, std::string source) {
    // This must run before the first Dispatch call, because interface_ is null until then and is
    // dereferenced without a check. BoundObject and CallbackSink both do it in their constructors.
    interface_ = &interface;
    target_ = target;
    source_ = std::move(source);
  }
  // Answers Unknown, Dispatch and `alias` (an interface identifier that also means Dispatch).
  HResult queryDispatch(const com::Guid& iid, const com::Guid& alias, void** object) {
    if (object == nullptr) return com::kPointer;
    *object = nullptr;
    // `alias` yields the same Dispatch pointer as Dispatch itself, so a client that asks for the
    // specific interface also makes its calls through Invoke.
    if (iid == com::Unknown::kIid || iid == com::Dispatch::kIid || iid == alias) {
      return this->template hand<com::Dispatch>(this, object);
    }
    return com::kNoInterface;
  }

 private:
  const InterfaceBinding* interface_ = nullptr;
  void* target_ = nullptr;
  std::string source_;
};

// An object of a bound class behind Dispatch, with a connection point when it has events.
class BoundObject final : public TableDispatch<com::ConnectionPointContainer>, private EventRaiser {
 public:
  // The C++ instance is created first because the target and the hookup both need its address. The
  // point is built before the hookup, so it already exists when the relay can first call fire. A
  // class without events skips both and is left with an empty point_.
  explicit BoundObject(const ClassBinding& binding) : binding_(binding), instance_(binding.create()) {
    setTarget(binding.defaultInterface, instance_.get(), binding.progId());
    if (binding.events) {
      point_.emplace(*this, binding.events->interface);
      relay_ = binding.events->hookup(instance_.get(), *this);
    }
  }

  HResult QueryInterface(const com::Guid& iid, void** object) override {
    // A null `object` is let through to queryDispatch, which answers it with kPointer. Without
    // events the container interface is refused there as well.
    if (point_ && object != nullptr && iid == com::ConnectionPointContainer::kIid) {
      return hand<com::ConnectionPointContainer>(this, object);
    }
    return queryDispatch(iid, binding_.defaultInterface.iid, object);
  }

  HResult EnumConnectionPoints(std::vector<com::Ref<com::ConnectionPoint>>* points) override {
    if (points == nullptr) return com::kPointer;
    points->clear();
    if (point_) points->emplace_back(&*point_);
    return com::kOk;
  }
  HResult FindConnectionPoint(const com::Guid& iid, com::ConnectionPoint** point) override {
    if (point == nullptr) return com::kPointer;
    *point = nullptr;
    if (!point_ || !binding_.events || iid != binding_.events->interface.iid) return com::kNoConnection;
    point_->AddRef();
    *point = &*point_;
    return com::kOk;
  }

 private:
  void fire(DispId id, std::span<Variant> args) override { engaged(point_).fire(id, args); }

  const ClassBinding& binding_;
  std::shared_ptr<void> relay_;  // destroyed after the object that calls it
  Instance instance_;
  std::optional<EventPoint> point_;
};

// A sink that hands each event to the C++ callback object's bound member.
class CallbackSink final : public TableDispatch<> {
 public:
  CallbackSink(const EventBinding& events, void* handler) : events_(events) {
    // With the callback object as target, an event's identifier is looked up in the event table
    // and runs the matching member. The empty source means that an error without a source of its
    // own is reported without one.
    setTarget(events.interface, handler, {});
  }
  HResult QueryInterface(const com::Guid& iid, void** object) override {
    // Answering to the event interface's identifier makes the first of the two queries in
    // EventPoint::Advise succeed.
    return queryDispatch(iid, events_.interface.iid, object);
  }

 private:
  const EventBinding& events_;
};

// Works without an interface table: it offers no type information, resolves no names and passes
// any identifier to the handler, whatever the kind of call. A caller must therefore already know
// the event's identifier.
class FunctionSink final : public ComObject<com::Dispatch> {
 public:
  explicit FunctionSink(std::function<void(DispId, std::span<Variant>)> handler)
      : handler_(std::move(handler)) {}

  HResult QueryInterface(const com::Guid& iid, void** object) override {
    if (object == nullptr) return com::kPointer;
    *object = nullptr;
    if (iid == com::Unknown::kIid || iid == com::Dispatch::kIid) return hand<com::Dispatch>(this, object);
    return com::kNoInterface;
  }
  HResult GetTypeInfoCount(std::uint32_t* count) override {
    if (count == nullptr) return com::kPointer;
    *count = 0;
    return com::kOk;
  }
  HResult GetTypeInfo(std::uint32_t, com::TypeInfo** info) override {
    // The pointer is cleared although the call fails, so the caller is not left with an old value.
    // No index can be valid with a count of 0.
    if (info != nullptr) *info = nullptr;
    return com::kBadIndex;
  }
  HResult GetIDsOfNames(std::span<const std::u16string_view>, DispId*) override {
    return com::kUnknownName;
  }
  HResult Invoke(DispId id, std::uint16_t, std::span<Variant> args, Variant*,
                 com::ExceptionInfo* exception, std::uint32_t*) override {
    try {
      // The handler returns nothing, so the caller's result variable is left untouched. Its only
      // ways to answer are the argument variables and an exception.
      handler_(id, args);
      return com::kOk;
    } catch (const AutomationError& error) {
      return reportException(exception, error.number(), error.description(), error.source());
    } catch (const std::exception& error) {
      // A sink's failure goes back to the point that raised the event, never into the class.
      return reportException(exception, com::kFail, error.what(), {});
    }
  }

 private:
  std::function<void(DispId, std::span<Variant>)> handler_;
};

class Factory final : public ComObject<com::ClassFactory> {
 public:
  explicit Factory(const ClassBinding& binding) : binding_(binding) {}

  HResult QueryInterface(const com::Guid& iid, void** object) override {
    if (object == nullptr) return com::kPointer;
    *object = nullptr;
    if (iid == com::Unknown::kIid || iid == com::ClassFactory::kIid) {
      return hand<com::ClassFactory>(this, object);
    }
    return com::kNoInterface;
  }
  HResult CreateInstance(com::Unknown* outer, const com::Guid& iid, void** object) override {
    if (object == nullptr) return com::kPointer;
    *object = nullptr;
    if (outer != nullptr) return com::kNoAggregation;
    try {
      // The temporary Ref holds the new object's first reference until this statement ends. If the
      // query succeeds, the caller's reference keeps the object alive; if `iid` is not supported,
      // releasing the temporary destroys it.
      return createObject(binding_)->QueryInterface(iid, object);
    } catch (const std::bad_alloc&) {
      // This call has no ExceptionInfo, so a failed construction reaches the caller as a bare code
      // without its description.
      return com::kOutOfMemory;
    } catch (const std::exception&) {
      return com::kFail;
    }
  }
  HResult LockServer(bool lock) override {
    // Locks are counted, so two calls with true need two with false before ServerLock::idle can be
    // true again.
    lock ? ServerLock::lock() : ServerLock::unlock();
    return com::kOk;
  }

 private:
  const ClassBinding& binding_;
};

}  // namespace

com::Ref<com::Dispatch> createObject(const ClassBinding& binding) {
  // adopt takes over the reference a new object starts with. Adding another here would keep the
  // object alive for good.
  return com::Ref<com::Dispatch>::adopt(new BoundObject(binding));
}

com::Ref<com::ClassFactory> makeClassFactory(const ClassBinding& binding) {
  return com::Ref<com::ClassFactory>::adopt(new Factory(binding));
}

com::Ref<com::Dispatch> createThroughFactory(const ClassBinding& binding) {
  com::Ref<com::ClassFactory> factory;
  com::Ref<com::Dispatch> object;
  // The || stops at the first failure, so CreateInstance is not called on an empty `factory`.
  // Whichever step fails, its code is replaced by the one error below.
  if (com::failed(DllGetClassObject(binding.clsid, com::ClassFactory::kIid, factory.putVoid())) ||
      com::failed(factory->CreateInstance(nullptr, com::Dispatch::kIid, object.putVoid()))) {
    throw PlatformError::raise(PlatformError::kCannotCreateObject);
  }
  return object;
}

com::Ref<com::Dispatch> makeDispatchSink(std::function<void(DispId, std::span<Variant>)> handler) {
  return com::Ref<com::Dispatch>::adopt(new FunctionSink(std::move(handler)));
}

// `handler` arrives without its type and is used as given. The template overload compares the
// callback type before it calls this one.
com::Ref<com::Dispatch> makeCallbackSink(const EventBinding& events, void* handler) {
  return com::Ref<com::Dispatch>::adopt(new CallbackSink(events, handler));
}

}  // namespace varnok::frame
