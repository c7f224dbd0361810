/*
 * Carries Python attribute access, calls and event handlers over to a late-bound automation object
 * and back. Attribute reads and writes resolve a name to a dispatch id and end in call(), which
 * converts the arguments, runs the member with the GIL released and converts the result. Events
 * raised meanwhile arrive at onEvent() on the same thread, which takes the GIL again and passes
 * them to runHandler(). A handler's exception is parked in the running call's slot and rethrown
 * once the member has returned. The handler list is shared by attribute access, connect(), the
 * garbage collector and event delivery.
 */
#include "python/Object.h"

#include <algorithm>

#include "frame/ClassTable.h"
#include "frame/Objects.h"
#include "python/Describe.h"
#include "python/Values.h"

namespace varnok::python {
namespace {

// Runs as the constructor's first initializer, so an unknown class raises before any object is
// created. The result refers to the class table's own entry, which Object keeps by reference.
const frame::ClassBinding& classNamed(const std::string& name) {
  const frame::ClassBinding* binding = frame::findClass(name);
  if (binding == nullptr) throw PlatformError::raise(PlatformError::kCannotCreateObject);
  return *binding;
}

// The length test asks for at least one character between the underscores: "__x__" passes, "____"
// does not.
bool isDunder(const std::string& name) {
  return name.size() > 4 && name.starts_with("__") && name.ends_with("__");
}

// The frame's "no such member" error as Python's AttributeError, so that hasattr() and getattr()
// with a default work.
py::object idOrAttributeError(const frame::LateBoundObject& object, const std::string& name, com::DispId& id) {
  // The id is handed back through the reference parameter. Only the "does not support" error
  // becomes an AttributeError; any other error passes unchanged, so hasattr() does not hide it.
  try {
    id = object.idOf(name);
    return py::none();
  } catch (const AutomationError& error) {
    if (error.number() != PlatformError::kObjectDoesNotSupport) throw;
    throw py::attribute_error("'" + object.source() + "' object has no member '" + name + "' (" +
                              py::cast<std::string>(py::str(automationError(error))) + ")");
  }
}

}  // namespace

// The initializers follow the order of declaration: binding_ must come first because object_ and
// calls_ are built from it.
Object::Object(const std::string& className)
    : binding_(classNamed(className)),
      object_(frame::createThroughFactory(binding_), binding_.progId()),
      calls_(binding_.progId()) {
  const auto& events = binding_.events;
  // A class without events leaves point_ empty, which is what the destructor tests.
  if (!events) return;
  const com::Guid& eventsIid = events->interface.iid;
  com::Ref<com::ConnectionPointContainer> container =
      com::Ref<com::Dispatch>(&object_.object()).query<com::ConnectionPointContainer>();
  if (!container || com::failed(container->FindConnectionPoint(eventsIid, point_.put()))) {
    throw std::logic_error(binding_.name + " declares events but offers no connection point for them");
  }
  // The sink holds a bare pointer to this object, so it must not outlive it; the destructor's
  // Unadvise ends the connection before the members go.
  com::Ref<com::Dispatch> sink =
      frame::makeDispatchSink([this](com::DispId id, std::span<Variant> args) { onEvent(id, args); });
  if (com::failed(point_->Advise(sink.get(), &cookie_))) {
    throw std::logic_error(binding_.name + " refuses an event sink");
  }
}

Object::~Object() {
  if (point_) point_->Unadvise(cookie_);
}

// Names a member for error messages, falling back to the number: an id of 7 that the table lacks
// gives the class name followed by ".7".
std::string Object::memberLabel(com::DispId id, std::uint16_t kind) const {
  const frame::MemberBinding* member = binding_.defaultInterface.find(id, kind);
  return binding_.name + "." + (member != nullptr ? std::string(member->name) : std::to_string(id));
}

py::object Object::call(com::DispId id, std::uint16_t kind, const py::tuple& args) {
  const frame::MemberBinding* member = binding_.defaultInterface.find(id, kind);
  std::vector<Variant> values;
  std::vector<std::optional<Variant>> passedIn(args.size());  // the value a Ref held before the call
  values.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    const bool isRef = py::isinstance<Ref>(args[i]);
    const py::object value = isRef ? args[i].cast<const Ref&>().value : py::reinterpret_borrow<py::object>(args[i]);
    // Arguments beyond the declared parameters, or for a member the table lacks, convert as
    // Variant; their number is not checked here.
    const com::ValueType declared =
        member != nullptr && i < member->params.size() ? member->params[i].type : com::ValueType::Variant;
    // Conversion touches Python objects, so it is finished before the GIL is released. The label
    // counts from one: args[0] is "argument 1".
    values.push_back(toVariant(value, declared, object_.source(),
                               "argument " + std::to_string(i + 1) + " of " + memberLabel(id, kind)));
    // Copied after conversion, so that the later comparison is between two Variants.
    if (isRef) passedIn[i] = values.back();
  }

  Variant result;
  std::exception_ptr failure;
  std::exception_ptr handlerFailure;
  {
    // The GIL is released before the lock is taken, and leaving the block undoes them in reverse.
    // A thread therefore never waits for the lock while holding the GIL, which the running call's
    // handlers need.
    py::gil_scoped_release released;
    std::lock_guard<CallLock> oneCallAtATime(calls_);
    // A call back into the object from a handler has a slot of its own and gives the outer one back.
    std::exception_ptr* const outer = calls_.reentered() ? handlerFailure_ : nullptr;
    handlerFailure_ = &handlerFailure;
    try {
      result = object_.invoke(id, kind, values);
    } catch (...) {
      // Held back until the GIL is taken again and the Refs are written.
      failure = std::current_exception();
    }
    handlerFailure_ = outer;
  }
  // Written back also when the member failed: work already done stays done.
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::optional<Variant>& before = passedIn[i];
    // Only a changed value is written, so a Ref whose argument the member left alone keeps the
    // very Python object it held.
    if (before && *before != values[i]) args[i].cast<Ref&>().value = fromVariant(values[i]);
  }
  // When both failed, the member's own error wins over the handler's.
  if (failure) std::rethrow_exception(failure);
  if (handlerFailure) std::rethrow_exception(handlerFailure);
  return fromVariant(result);
}

py::object Object::getAttribute(const py::object& self, const std::string& name) {
  // Python probes objects for special names; these are answered without a dispatch lookup.
  if (isDunder(name)) throw py::attribute_error(name);
  if (const frame::MemberBinding* event = eventForAttribute(name)) {
    for (const Handler& handler : handlers_) {
      // Handlers added by connect() have attribute false and are not reported here.
      if (handler.attribute && handler.event == event->id) return handler.function;
    }
    return py::none();
  }
  com::DispId id = com::kUnknownDispId;
  idOrAttributeError(object_, name, id);
  // Only a property without parameters is read at once. One that takes parameters falls through to
  // the callable below, whose kind allows both a method call and a property read.
  if (const frame::MemberBinding* property = binding_.defaultInterface.find(id, com::kInvokePropertyGet);
      property != nullptr && property->params.empty()) {
    return call(id, com::kInvokePropertyGet, py::tuple());
  }
  const frame::MemberBinding* method = binding_.defaultInterface.find(id, com::kInvokeMethod);
  // Capturing self keeps the object alive as long as the callable, and the id is already resolved,
  // so calling it needs no second lookup.
  return py::cpp_function(
      [self, id](const py::args& args) { return self.cast<Object&>().call(id, com::kInvokeMethod | com::kInvokePropertyGet, args); },
      py::name(method != nullptr ? std::string(method->name).c_str() : name.c_str()),
      py::doc(method != nullptr ? memberDoc(*method).c_str() : ""));
}

void Object::setAttribute(const std::string& name, const py::object& value) {
  if (const frame::MemberBinding* event = eventForAttribute(name)) {
    if (!value.is_none() && !PyCallable_Check(value.ptr())) {
      throw py::type_error(name + " takes a callable or None");
    }
    // Assignment replaces the handler set through the attribute and leaves those from connect() in
    // place. The check above comes first, so a rejected value does not drop the old handler.
    removeHandlers([&](const Handler& handler) { return handler.attribute && handler.event == event->id; });
    if (!value.is_none()) addHandler(event->id, value, true);
    return;
  }
  com::DispId id = com::kUnknownDispId;
  idOrAttributeError(object_, name, id);
  call(id, com::kInvokePropertyPut, py::make_tuple(value));
}

py::object Object::connect(const py::object& self, const py::object& handler, const std::optional<std::string>& event) {
  if (!binding_.events) throw py::type_error(binding_.name + " raises no events");
  if (!PyCallable_Check(handler.ptr())) throw py::type_error("connect takes a callable");
  const auto& events = binding_.events->interface.members;
  const frame::MemberBinding* chosen = nullptr;
  if (event) {
    chosen = eventNamed(*event);
    if (chosen == nullptr) throw py::value_error(binding_.name + " raises no event " + *event);
  } else if (events.size() == 1) {
    chosen = &events.front();
  } else {
    throw py::type_error(binding_.name + " raises several events: name the one to connect to");
  }
  const std::uint64_t token = addHandler(chosen->id, handler, false);
  // The token, not the function, identifies the connection: a function connected twice runs twice,
  // and each disconnect removes one of the two.
  return py::cpp_function(
      [self, token] {
        self.cast<Object&>().removeHandlers([token](const Handler& h) { return h.token == token; });
      },
      py::name("disconnect"), py::doc("Disconnects the handler; later calls do nothing."));
}

int Object::traverse(visitproc visit, void* arg) const {
  // Py_VISIT returns from this method as soon as the visitor gives a nonzero result.
  for (const Handler& handler : handlers_) Py_VISIT(handler.function.ptr());
  return 0;
}

void Object::clearHandlers() {
  // The handlers are moved to a local and released on return, when the list is already empty:
  // releasing one may run Python code that comes back to this object.
  std::vector<Handler> released = std::move(handlers_);
  handlers_.clear();
  handlerCount_ = 0;
}

const frame::MemberBinding* Object::eventNamed(const std::string& name) const {
  if (!binding_.events) return nullptr;
  for (const frame::MemberBinding& event : binding_.events->interface.members) {
    if (frame::sameName(event.name, name)) return &event;
  }
  return nullptr;
}

const frame::MemberBinding* Object::eventForAttribute(const std::string& name) const {
  if (!binding_.events || !name.starts_with("on_")) return nullptr;
  for (const frame::MemberBinding& event : binding_.events->interface.members) {
    // The comparison is exact, unlike eventNamed(): for the event "Progress", "on_progress"
    // matches and "on_Progress" does not.
    if (handlerAttribute(event.name) == name) return &event;
  }
  return nullptr;
}

std::uint64_t Object::addHandler(com::DispId event, py::object function, bool attribute) {
  const std::uint64_t token = nextToken_++;
  handlers_.push_back({event, std::move(function), token, attribute});
  // The count is kept equal to the list's size after each change, since onEvent() reads it without
  // the GIL.
  handlerCount_ = handlers_.size();
  return token;
}

void Object::removeHandlers(const std::function<bool(const Handler&)>& which) {
  // The removed handlers are released after the list is consistent again: releasing one may run
  // Python code that touches this object.
  std::vector<Handler> removed;
  // The stable partition keeps the remaining handlers in the order they were added, which is the
  // order they are called in.
  auto kept = std::stable_partition(handlers_.begin(), handlers_.end(), [&](const Handler& h) { return !which(h); });
  std::move(kept, handlers_.end(), std::back_inserter(removed));
  handlers_.erase(kept, handlers_.end());
  handlerCount_ = handlers_.size();
}

void Object::onEvent(com::DispId id, std::span<Variant> args) {
  // Tested before taking the GIL, so an event nobody listens to costs a call no wait for it.
  if (handlerCount_ == 0) return;
  py::gil_scoped_acquire gil;
  // Outside a call an event has no call to end; after a handler failed, the call ends with its error.
  if (handlerFailure_ == nullptr || *handlerFailure_) return;
  if (!binding_.events) return;
  const frame::MemberBinding* event = binding_.events->interface.find(id, com::kInvokeMethod);
  if (event == nullptr) return;
  // The functions are copied, with their references, because a handler may connect or disconnect
  // others while it runs and so change the list.
  std::vector<py::object> functions;
  for (const Handler& handler : handlers_) {
    if (handler.event == id) functions.push_back(handler.function);
  }
  for (const py::object& function : functions) {
    try {
      runHandler(*event, function, args);
    } catch (...) {
      *handlerFailure_ = std::current_exception();
      return;
    }
  }
}

// Calls one handler with the event's arguments. What it returns, when not None, becomes the new
// value of the by-reference parameter (a tuple of values when the event has several), converted
// as the event declares it.
void Object::runHandler(const frame::MemberBinding& event, const py::object& function, std::span<Variant> args) {
  // Arguments are read afresh for each handler, so a later one sees the values an earlier one
  // stored.
  py::tuple values(args.size());
  std::vector<std::size_t> writable;
  for (std::size_t i = 0; i < args.size(); ++i) {
    values[i] = fromVariant(args[i]);
    if (i < event.params.size() && event.params[i].passing == com::Passing::ByReference) writable.push_back(i);
  }
  const py::object back = function(*values);
  if (back.is_none() || writable.empty()) return;
  const std::string what = "the value " + std::string(event.name) + "'s handler returned";
  auto store = [&](std::size_t index, py::handle value) {
    const com::ValueType type = event.params[index].type;
    try {
      // Converted to the declared type, so the argument goes back to the member as the event
      // promises it.
      args[index] = convertTo(toVariant(value, type, object_.source(), what), type);
    } catch (AutomationError& error) {
      if (error.source().empty()) error.setSource(object_.source());
      throw;
    }
  };
  // With one by-reference parameter the result is stored whole, even when it is a tuple; it is
  // unpacked only for two or more.
  if (writable.size() == 1) {
    store(writable[0], back);
    return;
  }
  const py::tuple items = py::cast<py::tuple>(back);
  // Checked before the first store, so a tuple of the wrong length changes no argument.
  if (items.size() != writable.size()) {
    throw py::type_error(what + " has " + std::to_string(items.size()) + " values, the event " +
                         std::to_string(writable.size()) + " by-reference parameters");
  }
  for (std::size_t i = 0; i < writable.size(); ++i) store(writable[i], items[i]);
}

}  // namespace varnok::python
