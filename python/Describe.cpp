#include "python/Describe.h"

#include <cctype>
#include <sstream>
#include <vector>

#include "frame/ClassTable.h"
#include "frame/MemberText.h"

namespace varnok::python {
namespace {

// Compares the whole value, not single flags: a combination such as method with property read
// counts as "Method".
const char* kindName(com::InvokeKind kind) {
  switch (kind) {
    case com::kInvokePropertyGet: return "Property read";
    case com::kInvokePropertyPut: return "Property write";
    default: return "Method";
  }
}

// "(self, v, k)" for the stub: every parameter annotated.
std::string typedParameters(const frame::MemberBinding& member) {
  // Starting from "self" lets each parameter bring its own leading comma, with no special case for
  // the first. The callers add the parentheses.
  std::string text = "self";
  for (const com::ParamDesc& param : member.params) {
    text += ", " + std::string(param.name) + ": " + argumentAnnotation(param.type, param.passing);
  }
  return text;
}

// A method F with one by-value Int32 parameter n and a Boolean result gives "F(self, n: int) ->
// bool".
std::string typedSignature(const frame::MemberBinding& member) {
  return std::string(member.name) + "(" + typedParameters(member) + ") -> " + resultAnnotation(member.result);
}

// The docstring without its leading parameter list, indented for the stub. Backslashes are
// doubled, so the literal holds the text as help() shows it (an example's '\r' stays two
// characters).
std::string indented(const std::string& text, const std::string& indent) {
  std::string out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::string escaped;
    for (const char c : line) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    out += line.empty() ? "\n" : indent + escaped + "\n";
  }
  return out;
}

std::string memberBody(const frame::MemberBinding& member) {
  std::string text = typedSignature(member) + "\n\n" + kindName(member.kind) + ", dispatch id " +
                     frame::dispatchIdText(member.id) + ".\n";
  for (const com::ParamDesc& param : member.params) {
    const bool byRef = param.passing == com::Passing::ByReference;
    text += "  " + std::string(param.name) + ": " + com::typeName(param.type) +
            (byRef ? ", by reference (a varnok.Ref receives what the member writes back)" : ", by value") + "\n";
  }
  text += std::string("Result: ") + (member.result == com::ValueType::None ? "none" : com::typeName(member.result)) + ".";
  if (!member.doc.summary.empty()) {
    const bool isWrite = member.kind == com::kInvokePropertyPut;
    const frame::DocumentedMember documented{isWrite ? nullptr : &member, isWrite ? &member : nullptr};
    std::string notes = frame::memberNotes(documented, 76);
    notes.pop_back();  // the docstring ends without a newline
    text += "\n\n" + notes;
  }
  return text;
}

// What an event handler receives and may give back, as a Callable annotation.
std::string handlerAnnotation(const frame::MemberBinding& event) {
  // Arguments are annotated as results because they travel from the library to Python. A
  // by-reference argument arrives as a plain value, not as a Ref; the handler changes it through
  // what it returns.
  std::string args;
  std::vector<std::string> writable;
  for (const com::ParamDesc& param : event.params) {
    args += (args.empty() ? "" : ", ") + resultAnnotation(param.type);
    if (param.passing == com::Passing::ByReference) writable.push_back(resultAnnotation(param.type));
  }
  // With no by-reference parameter the handler's return value is ignored, so "object" admits
  // whatever it returns. Otherwise the shape is the one Object::runHandler unpacks: a single Int32
  // gives "int | None", an Int32 and a Boolean give "tuple[int, bool] | None". None leaves the
  // values as they are.
  std::string back = "object";
  if (writable.size() == 1) back = writable[0] + " | None";
  if (writable.size() > 1) {
    back = "tuple[";
    for (std::size_t i = 0; i < writable.size(); ++i) back += (i ? ", " : "") + writable[i];
    back += "] | None";
  }
  return "Callable[[" + args + "], " + back + "]";
}

void writeClassStub(std::ostream& out, const frame::ClassBinding& binding) {
  out << "class " << binding.name << "(Object):\n    \"\"\"\n" << indented(classDoc(binding), "    ") << "    \"\"\"\n\n"
      << "    def __init__(self) -> None: ...\n";
  for (const frame::MemberBinding& member : binding.defaultInterface.members) {
    const std::string doc = indented(memberBody(member), "        ");
    if (member.kind == com::kInvokePropertyGet) {
      out << "    @property\n    def " << member.name << "(self) -> " << resultAnnotation(member.result) << ":\n"
          << "        \"\"\"\n" << doc << "        \"\"\"\n";
    } else if (member.kind == com::kInvokePropertyPut) {
      // The decorator refers to the property of the same name defined above it, so the table has
      // to list a property's read before its write. A setter is annotated as returning None
      // whatever the binding's result is.
      out << "    @" << member.name << ".setter\n    def " << member.name << "(" << typedParameters(member)
          << ") -> None:\n        \"\"\"\n" << doc << "        \"\"\"\n";
    } else {
      out << "    def " << member.name << "(" << typedParameters(member) << ") -> "
          << resultAnnotation(member.result) << ":\n        \"\"\"\n" << doc << "        \"\"\"\n";
    }
  }
  // Only classes with events get the on_ attributes and connect here.
  if (binding.events) {
    for (const frame::MemberBinding& event : binding.events->interface.members) {
      out << "    " << handlerAttribute(event.name) << ": " << handlerAnnotation(event) << " | None\n";
    }
    out << "    def connect(self, handler: Callable[..., Any], event: str | None = None) -> Callable[[], None]:\n"
        << "        \"\"\"Connects `handler` to `event` (the class's only event when None); returns\n"
        << "        a callable that disconnects it.\"\"\"\n";
  }
  out << "\n";
}

// Type checkers take the first overload that matches, so the plain str one comes last. A Literal
// matches by exact spelling: a name in another letter case, or one known only at run time, is
// typed as the base Object.
void writeCreateOverloads(std::ostream& out) {
  for (const frame::ClassBinding* binding : frame::classTable()) {
    out << "@overload\ndef create(name: Literal[\"" << binding->name << "\", \"" << binding->progId()
        << "\"]) -> " << binding->name << ": ...\n";
  }
  out << "@overload\ndef create(name: str) -> Object: ...\n\n";
}

// Copied into the stub word for word. What it declares, such as AutomationError, Ref and
// set_codepage, does not follow the class table, so a change to those in the module has to be
// repeated here.
constexpr const char* kStubHead = R"(# Written from the library's class table by the build; edit the bindings instead.
"""varnok: the library's automation classes, reached through late-bound dispatch."""

from __future__ import annotations

import datetime
from typing import Any, Callable, Generic, Literal, TypeVar, overload

_T = TypeVar("_T")

class AutomationError(Exception):
    """An error a member raised: number (the full 32-bit number, 0x800A0009 for "Subscript out
    of range"), description and source ("varnok.Base64")."""

    number: int
    description: str
    source: str
    def __init__(self, number: int, description: str = "", source: str = "") -> None: ...

class PackedText:
    """A text whose storage has an odd number of bytes: raw bytes carried in a text."""

    def __init__(self, data: bytes | bytearray) -> None: ...
    @property
    def data(self) -> bytes: ...
    def __bytes__(self) -> bytes: ...

class Ref(Generic[_T]):
    """A variable passed by reference: after the call, value holds what the member wrote back."""

    value: _T
    def __init__(self, value: _T = ...) -> None: ...

class Object:
    """The base of every class: members are found by name, in any letter case."""

    def __getattr__(self, name: str) -> Any: ...
    def __setattr__(self, name: str, value: Any) -> None: ...

def set_codepage(codepage: int) -> None:
    """Makes `codepage` the process's ANSI code page (1252 at start; 936, 65001, ...)."""

def codepage() -> int:
    """The process's ANSI code page."""

__version__: str

)";

}  // namespace

// Input is wider than output for Bytes, where a bytearray is accepted too. A by-reference Int32
// gives "int | Ref[Any]": the caller may still pass a plain value and forgo what is written back.
std::string argumentAnnotation(com::ValueType type, com::Passing passing) {
  std::string annotation;
  switch (type) {
    case com::ValueType::Text: annotation = "str | PackedText"; break;
    case com::ValueType::Bytes: annotation = "bytes | bytearray | None"; break;
    default: annotation = resultAnnotation(type); break;
  }
  return passing == com::Passing::ByReference ? annotation + " | Ref[Any]" : annotation;
}

// The switch has no default label, so a compiler can warn when ValueType gains a value that is not
// handled; until then such a value falls through to "Any".
std::string resultAnnotation(com::ValueType type) {
  switch (type) {
    case com::ValueType::None: return "None";
    case com::ValueType::Text: return "str | PackedText";
    case com::ValueType::Int16:
    case com::ValueType::Int32: return "int";
    case com::ValueType::Boolean: return "bool";
    case com::ValueType::Double: return "float";
    case com::ValueType::Date: return "datetime.datetime";
    case com::ValueType::Bytes: return "bytes | None";
    case com::ValueType::Variant: return "Any";
    case com::ValueType::ErrorObject: return "AutomationError | None";
  }
  return "Any";
}

// The docstring names the parameters twice: bare names before the "--" marker, then memberBody's
// own signature with the types.
std::string memberDoc(const frame::MemberBinding& member) {
  std::string params = "self";
  for (const com::ParamDesc& param : member.params) params += ", " + std::string(param.name);
  return std::string(member.name) + "(" + params + ")\n--\n\n" + memberBody(member);
}

std::string classDoc(const frame::ClassBinding& binding) {
  std::string text = binding.name + " (" + binding.progId() + "), interface " + binding.defaultInterface.name +
                     " " + binding.defaultInterface.iid.toString() + ".";
  if (!binding.summary.empty()) {
    text += "\n\n" + frame::wrapped(binding.summary, 76);
    text.pop_back();  // the docstring ends without a newline
  }
  text += "\n\nMembers are found by name in any letter case; properties read and write as attributes.";
  if (binding.events) {
    text += "\nEvents (interface " + binding.events->interface.name + "): ";
    const char* separator = "";
    for (const frame::MemberBinding& event : binding.events->interface.members) {
      text += separator + std::string(event.name) + ", handled by " + handlerAttribute(event.name) +
              " or connect(handler)";
      separator = "; ";
    }
    text += ". A handler gets the event's arguments and may return a new value for its by-reference "
            "parameter.";
  }
  return text;
}

// An underscore goes in only where an uppercase letter directly follows a lowercase one. Runs of
// capitals and digits do not split: "ABCDone" gives "on_abcdone" and "Part2Done" gives
// "on_part2done". Object::eventForAttribute compares against this result, so a change here renames
// the attributes that scripts set.
std::string handlerAttribute(std::string_view eventName) {
  std::string name = "on_";
  for (std::size_t i = 0; i < eventName.size(); ++i) {
    // The character functions are undefined for negative values, which a plain char can hold.
    const unsigned char c = static_cast<unsigned char>(eventName[i]);
    if (std::isupper(c) && i > 0 && std::islower(static_cast<unsigned char>(eventName[i - 1]))) name += '_';
    name += static_cast<char>(std::tolower(c));
  }
  return name;
}

// The head comes first because it imports overload and Literal and defines Object. The create
// overloads may name classes that follow later, since a stub is read and not executed.
std::string stubFile() {
  std::ostringstream out;
  out << kStubHead;
  writeCreateOverloads(out);
  for (const frame::ClassBinding* binding : frame::classTable()) writeClassStub(out, *binding);
  return out.str();
}

}  // namespace varnok::python
