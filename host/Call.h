// One call of a member as the varnok command makes it, from the command line or from a line of
// --batch: the object created by name, the arguments typed by the member's declaration, the
// events recorded, and the outcome with a hint of what to do about an error.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "frame/Binding.h"
#include "frame/LateBound.h"
#include "host/Output.h"
#include "platform/AutomationError.h"
#include "platform/Variant.h"

namespace varnok::host {

class ProgressBar;

struct CallOutcome {
  std::vector<Variant> args;  // after the call: by-reference arguments as the member left them
  std::vector<RaisedEvent> events;
  std::optional<Variant> result;
  std::optional<AutomationError> failure;
  std::string hint;  // what to do about the failure, or empty
};

// Builds the call's arguments once the member's declaration is known (nullopt when the member is
// unknown: the arguments are then untyped). May raise UsageError for a malformed argument.
using ArgumentMaker = std::function<std::vector<Variant>(const std::optional<com::FuncDesc>& member)>;

// `count` arguments, argument i made by `convert(i, type)` with the type `member` declares for
// parameter i (a variant beyond its parameters, or for an unknown member).
template <typename Convert>
std::vector<Variant> typedArguments(std::size_t count, const std::optional<com::FuncDesc>& member,
                                    const Convert& convert) {
  std::vector<Variant> args;
  for (std::size_t i = 0; i < count; ++i) {
    const bool declared = member && i < member->params.size();
    args.push_back(convert(i, declared ? member->params[i].type : com::ValueType::Variant));
  }
  return args;
}

// A property to write before the call: its name and its value, shaped for the declared type.
struct PropertySet {
  std::string name;
  std::function<Variant(com::ValueType declared)> value;
};

// A new object of `className`: through the library's class factory (`binding` is the class's
// entry, null when the library has none), or with `registered` through the registry.
frame::LateBoundObject createObject(bool registered, const std::string& className,
                                    const frame::ClassBinding* binding);

// Calls `memberName` on `object` of class `binding` (null for an object the library does not
// know), after writing `sets`; Progress events go to `bar` when it is given. An automation error
// ends up in the outcome; a UsageError of the arguments propagates.
CallOutcome callMember(frame::LateBoundObject& object, const frame::ClassBinding* binding,
                       const std::string& memberName, const ArgumentMaker& makeArguments,
                       const std::vector<PropertySet>& sets, ProgressBar* bar);

// The outcome of a call whose object could not be created.
CallOutcome creationFailed(const AutomationError& error, const std::string& className,
                           const frame::ClassBinding* binding, const ArgumentMaker& makeArguments);

}  // namespace varnok::host
