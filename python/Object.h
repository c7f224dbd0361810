// Object: one automation object reached from Python through the frame's late-bound dispatch, the
// way the varnok command reaches it: created through the library's class factory, members looked
// up by name in any letter case, arguments converted by the frame.
//
// Threads: a call releases the GIL while the member runs, so other Python threads run on. Calls on
// one object run one at a time: a second thread that calls an object already in a call waits
// (without the GIL) until the first call has ended, then runs; objects of their own run side by
// side. Event handlers run on the thread of the call that raised the event, with the GIL taken
// for them. A handler that calls back into the object that raised the event reaches the object
// inside that call, which refuses it (see DES.h); a wait that would deadlock (handlers of two
// objects calling each other from two threads) is refused with an AutomationError. A fork child
// can call every object, also one that another thread was calling at the fork (see CallLock.h).
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "frame/Binding.h"
#include "frame/LateBound.h"
#include "python/CallLock.h"

namespace varnok::python {

namespace py = pybind11;

class Object {
 public:
  // A new object of the class called `className` or with that programmatic identifier; raises
  // "ActiveX component can't create object" for a class the library does not have.
  explicit Object(const std::string& className);
  ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  const frame::ClassBinding& binding() const { return binding_; }

  // Calls member `id` as `kind` with `args`; a varnok.Ref argument passes its value by reference
  // and receives what the member wrote back. An error of a handler during the call is raised once
  // the call has ended.
  py::object call(com::DispId id, std::uint16_t kind, const py::tuple& args);
  // The same for the member called `name` in any letter case (looked up through GetIDsOfNames);
  // a name the object does not know raises "Object doesn't support this property or method".
  py::object callByName(const std::string& name, std::uint16_t kind, const py::tuple& args) {
    return call(object_.idOf(name), kind, args);
  }

  // Attribute access by name in any letter case: a property reads, a method gives a callable,
  // "on_<event>" is the event's handler. A name the object does not know is an AttributeError.
  py::object getAttribute(const py::object& self, const std::string& name);
  // A property write, or an event handler for "on_<event>" (None disconnects it).
  void setAttribute(const std::string& name, const py::object& value);

  // Connects `handler` to the event called `event` (the only event when None); returns a
  // callable that disconnects it.
  py::object connect(const py::object& self, const py::object& handler, const std::optional<std::string>& event);

  // For the garbage collector: the handlers this object holds.
  int traverse(visitproc visit, void* arg) const;
  void clearHandlers();

 private:
  struct Handler {
    com::DispId event;
    py::object function;
    std::uint64_t token;
    bool attribute;  // set through on_<event>
  };

  const frame::MemberBinding* eventNamed(const std::string& name) const;
  const frame::MemberBinding* eventForAttribute(const std::string& name) const;
  std::uint64_t addHandler(com::DispId event, py::object function, bool attribute);
  void removeHandlers(const std::function<bool(const Handler&)>& which);
  void onEvent(com::DispId id, std::span<Variant> args);
  void runHandler(const frame::MemberBinding& event, const py::object& function, std::span<Variant> args);
  std::string memberLabel(com::DispId id, std::uint16_t kind) const;

  const frame::ClassBinding& binding_;
  frame::LateBoundObject object_;
  CallLock calls_;
  com::Ref<com::ConnectionPoint> point_;
  std::uint32_t cookie_ = 0;
  std::vector<Handler> handlers_;  // changed and read with the GIL held
  std::atomic<std::size_t> handlerCount_{0};
  // Where the call running now keeps its handler's error: a slot of that call's own, so that a call
  // that another thread was making at a fork leaves nothing behind for the child's calls.
  std::exception_ptr* handlerFailure_ = nullptr;
  std::uint64_t nextToken_ = 1;
};

}  // namespace varnok::python
