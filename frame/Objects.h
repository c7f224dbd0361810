// Objects: creating bound objects and event sinks.
//
// A bound object offers Unknown, Dispatch (also under its default interface's identifier) and,
// when its class has events, ConnectionPointContainer with one ConnectionPoint for the event
// interface. Sinks connect to that point with Advise and are called through Dispatch::Invoke
// with the event's dispatch identifier; they run synchronously on the thread that made the call
// that raised the event, in connection order, sharing the argument variables.
//
// Errors of a member reach the caller through Invoke as kException with the number and
// description of the AutomationError, and the source "varnok.<Class>" when the error came
// without one.
#pragma once

#include <functional>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <typeindex>

#include "frame/Binding.h"
#include "platform/Api.h"
#include "platform/Com.h"

namespace varnok::frame {

// A new object of `binding`'s class (its construction work done), with one reference. Exceptions
// of the construction propagate.
VARNOK_API com::Ref<com::Dispatch> createObject(const ClassBinding& binding);

// A new object created the way a host does it: through the library's DllGetClassObject and the
// class factory. Raises "ActiveX component can't create object" when that fails.
VARNOK_API com::Ref<com::Dispatch> createThroughFactory(const ClassBinding& binding);

// A class factory for `binding`'s class.
VARNOK_API com::Ref<com::ClassFactory> makeClassFactory(const ClassBinding& binding);

// A sink that hands every call to `handler` with the event's dispatch id and its arguments;
// what the handler writes into them goes back to the object that raised the event.
VARNOK_API com::Ref<com::Dispatch> makeDispatchSink(std::function<void(DispId, std::span<Variant>)> handler);

// A sink that calls `handler`'s member bound to each event of `events` (a C++ callback sink).
// `handler` must be the object of the events' Callback type, as void*, and outlive the sink.
VARNOK_API com::Ref<com::Dispatch> makeCallbackSink(const EventBinding& events, void* handler);

// The typed form, named explicitly: makeCallbackSink<DESEvents>(binding, handler). Callback must be
// the callback type `binding` declared its events with; `handler` may derive from it.
template <typename Callback>
com::Ref<com::Dispatch> makeCallbackSink(const ClassBinding& binding,
                                         std::type_identity_t<Callback>& handler) {
  if (!binding.events || binding.events->callbackType != std::type_index(typeid(Callback))) {
    throw std::logic_error(binding.name + " does not report events to this callback type");
  }
  return makeCallbackSink(*binding.events, static_cast<void*>(&handler));
}

}  // namespace varnok::frame
