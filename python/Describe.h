// Describe: what the Python module says about the bound classes, read from the class table — the
// docstrings that help() shows and the type stub varnok.pyi that editors read. Nothing here knows
// a particular class.
#pragma once

#include <string>
#include <string_view>

#include "frame/Binding.h"

namespace varnok::python {

// The annotation of a value of `type` passed in by the caller ("str | PackedText", "int", ...);
// a by-reference parameter also takes a varnok.Ref.
std::string argumentAnnotation(com::ValueType type, com::Passing passing);
// The annotation of a value of `type` handed back to Python.
std::string resultAnnotation(com::ValueType type);

// The docstring of one member, opened by its Python parameter list in the form that
// inspect.signature reads ("EncodeString(self, v, k)\n--\n\n"), then the typed signature, the
// member's kind and dispatch id, and each parameter with its type and passing.
std::string memberDoc(const frame::MemberBinding& member);
// The docstring of a class: its programmatic identifier, its interfaces and its events.
std::string classDoc(const frame::ClassBinding& binding);

// The attribute that holds the handler of an event: "on_" and the event's name in snake case
// ("Progress" gives "on_progress", "DataReady" "on_data_ready").
std::string handlerAttribute(std::string_view eventName);

// The whole stub file varnok.pyi.
std::string stubFile();

}  // namespace varnok::python
