/*
 * Creates an object, calls one of its members and gathers the result, arguments, events and any
 * failure in a CallOutcome. callMember looks the member up, has the arguments made for its
 * declared types, connects to the object's events, writes the requested properties and then
 * invokes. AutomationError is turned into the outcome's failure with a hint beside it, while other
 * exceptions, such as a malformed argument, pass through to the caller. The class binding may be
 * null throughout, which costs the events and most hints but does not prevent a call.
 */
#include "host/Call.h"

#include <span>
#include <utility>

#include "frame/Objects.h"
#include "host/ProgressBar.h"
#include "platform/Convert.h"
#include "platform/CreateObject.h"

namespace varnok::host {

// Through the registry, a name without a dot gets the library's prefix ("Base64" becomes
// "varnok.Base64") and one with a dot is used as a full ProgID. Without the registry only classes
// that have a binding can be created.
frame::LateBoundObject createObject(bool registered, const std::string& className,
                                    const frame::ClassBinding* binding) {
  if (registered) {
    const std::string progId = className.find('.') == std::string::npos ? "varnok." + className : className;
    return frame::LateBoundObject(CreateObject(progId), binding != nullptr ? binding->progId() : progId);
  }
  if (binding == nullptr) throw PlatformError::raise(PlatformError::kCannotCreateObject);
  return frame::LateBoundObject(frame::createThroughFactory(*binding), binding->progId());
}

namespace {

// Connects a sink to every connection point of `object` that records each event in `events`
// and shows Progress events on the bar, when there is one.
std::vector<std::pair<com::Ref<com::ConnectionPoint>, std::uint32_t>> connectEvents(
    const frame::LateBoundObject& object, const frame::ClassBinding* binding,
    std::vector<RaisedEvent>& events, ProgressBar* bar) {
  std::vector<std::pair<com::Ref<com::ConnectionPoint>, std::uint32_t>> connections;
  if (binding == nullptr || !binding->events) return connections;
  com::Ref<com::ConnectionPointContainer> container =
      com::Ref<com::Dispatch>(&object.object()).query<com::ConnectionPointContainer>();
  com::Ref<com::ConnectionPoint> point;
  // Events are optional: an object without a container or without this connection point gives an
  // empty list, and the call runs unrecorded.
  if (!container || com::failed(container->FindConnectionPoint(binding->events->interface.iid, point.put()))) {
    return connections;
  }
  const frame::InterfaceBinding& interface = binding->events->interface;
  com::Ref<com::Dispatch> sink = frame::makeDispatchSink([&](com::DispId id, std::span<Variant> args) {
    // Stands when no member of the event interface has this id, so an event 7 that is not listed
    // is still recorded, as "event 7".
    std::string name = "event " + std::to_string(id);
    for (const frame::MemberBinding& member : interface.members) {
      if (member.id == id) name = std::string(member.name);
    }
    events.push_back({name, std::vector<Variant>(args.begin(), args.end())});
    if (bar != nullptr && name == "Progress" && args.size() == 1) bar->show(Convert::toInt32(args[0]));
  });
  std::uint32_t cookie = 0;
  // The cookie means something only after Advise succeeded, and Unadvise needs it together with
  // its point.
  if (com::succeeded(point->Advise(sink.get(), &cookie))) connections.emplace_back(point, cookie);
  return connections;
}

// Looks up the property's put form first, because the value cannot be made before its type is
// known. A property without a description, or whose put takes other than one parameter, gets its
// value as for an undeclared type.
void applySet(frame::LateBoundObject& object, const PropertySet& set) {
  const com::DispId id = object.idOf(set.name);
  const std::optional<com::FuncDesc> put = object.describe(id, com::kInvokePropertyPut);
  const com::ValueType type = put && put->params.size() == 1 ? put->params[0].type : com::ValueType::Variant;
  Variant value = set.value(type);
  object.invoke(id, com::kInvokePropertyPut, std::span<Variant>(&value, 1));
}

// What to do about a failed call, on a line of its own under the error (whose number and text
// stay exactly the call's, since hosts compare them); empty when the error needs no hint.
std::string hintFor(const AutomationError& error, const std::string& className, const std::string& memberName,
                    const frame::ClassBinding* binding, const std::optional<com::FuncDesc>& member,
                    std::size_t argumentCount) {
  // With a binding present the class does exist, so the advice to list the classes would mislead.
  if (error.number() == PlatformError::kCannotCreateObject && binding == nullptr) {
    return "hint: this library has no class " + className + "; varnok --list shows the classes";
  }
  if (binding == nullptr) return {};
  // Only for a member that was not found; a known member can raise the same number for reasons of
  // its own.
  if (error.number() == PlatformError::kObjectDoesNotSupport && !member) {
    return "hint: " + binding->name + " has no member " + memberName + "; varnok describe " + binding->name +
           " lists its members";
  }
  // The counts are compared too, since the error may come from inside a member that was given the
  // right number. For two parameters a and b and one argument the hint reads "takes 2 arguments
  // (a, b), given 1".
  if (error.number() == PlatformError::kWrongArgumentCount && member && member->params.size() != argumentCount) {
    std::string names;
    for (const com::ParamDesc& param : member->params) names += (names.empty() ? "" : ", ") + std::string(param.name);
    const std::string count = std::to_string(member->params.size()) +
                              (member->params.size() == 1 ? " argument" : " arguments");
    return "hint: " + binding->name + "." + std::string(member->name) + " takes " + count +
           (names.empty() ? std::string() : " (" + names + ")") + ", given " + std::to_string(argumentCount) +
           "; varnok describe " + binding->name + " " + std::string(member->name) + " shows them";
  }
  return {};
}

}  // namespace

// No object means no member description, so the arguments are made untyped; the outcome still
// shows what was passed.
CallOutcome creationFailed(const AutomationError& error, const std::string& className,
                           const frame::ClassBinding* binding, const ArgumentMaker& makeArguments) {
  CallOutcome outcome;
  outcome.args = makeArguments(std::nullopt);
  outcome.failure = error;
  outcome.hint = hintFor(error, className, {}, binding, std::nullopt, outcome.args.size());
  return outcome;
}

CallOutcome callMember(frame::LateBoundObject& object, const frame::ClassBinding* binding,
                       const std::string& memberName, const ArgumentMaker& makeArguments,
                       const std::vector<PropertySet>& sets, ProgressBar* bar) {
  CallOutcome outcome;
  std::optional<com::FuncDesc> member;
  try {
    // This first lookup may fail without ending the call, so that `outcome.args` is filled before
    // any error is recorded. If only describe fails, `id` is already set and the call goes on with
    // untyped arguments.
    std::optional<com::DispId> id;
    try {
      id = object.idOf(memberName);
      member = object.describe(*id, com::kInvokeMethod | com::kInvokePropertyGet);
    } catch (const AutomationError&) {  // NOLINT(bugprone-empty-catch): deliberately quiet
      // Unknown member: the arguments are still shown, untyped.
    }
    outcome.args = makeArguments(member);
    // Repeats the failed lookup outside the inner try, so its error now reaches the outer catch
    // and becomes the outcome's failure.
    if (!id) id = object.idOf(memberName);  // raises the dispatch error
    // Connected before the properties are written, so events raised by those writes are recorded
    // as well.
    const auto connections = connectEvents(object, binding, outcome.events, bar);
    for (const PropertySet& set : sets) applySet(object, set);
    outcome.result = object.invoke(*id, com::kInvokeMethod | com::kInvokePropertyGet, outcome.args);
    for (const auto& [point, cookie] : connections) point->Unadvise(cookie);
  } catch (const AutomationError& error) {
    // Arguments and events gathered before the error stay in the outcome beside the failure.
    outcome.failure = error;
    const std::string className = binding != nullptr ? binding->name : object.source();
    outcome.hint = hintFor(error, className, memberName, binding, member, outcome.args.size());
  }
  return outcome;
}

}  // namespace varnok::host
