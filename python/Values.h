// Values: how Python values and the frame's variants meet.
//
//   Python                          variant
//   str                      <->    text (UTF-16 code units; lone surrogates kept, "surrogatepass")
//   PackedText                <->   text whose storage has an odd number of bytes
//   bytes, bytearray          ->    present byte array;  bytes <- present byte array
//   None                      ->    what the declared parameter type takes for "nothing": an absent
//                                   byte array, a null error object, otherwise Empty
//   None                      <-    Empty, Null, an absent byte array, a null object
//   bool                      <->   Boolean
//   int                       <->   32-bit integer; outside -2**31 .. 2**31-1 the frame's Overflow
//   float                     <->   double
//   datetime.datetime / date  ->    date (naive wall-clock time; days since 30 December 1899)
//   datetime.datetime         <-    date
//   AutomationError           <->   the platform's error object (number, description, source)
// Any other Python value has no automation form: TypeError, before the member is called.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/AutomationError.h"
#include "platform/Com.h"
#include "platform/Variant.h"

namespace varnok::python {

namespace py = pybind11;

// A text of odd byte length, holding its storage bytes.
struct PackedText {
  std::vector<std::uint8_t> data;
};

// A variable passed by reference.
struct Ref {
  py::object value = py::none();
};

// Defines PackedText, Ref and AutomationError in `module` and turns every C++ AutomationError
// that leaves a module function into the Python AutomationError.
void defineValueTypes(py::module_& module);

// `value` as the frame receives it for a parameter declared as `declared`. An int outside 32 bits
// raises the frame's Overflow error with `source`; a value with no automation form raises
// TypeError naming `what` (for example "argument 2 of DES.EncodeString").
Variant toVariant(py::handle value, com::ValueType declared, const std::string& source, const std::string& what);
py::object fromVariant(const Variant& value);

// The variant converted to `type` by the frame's own conversions (Type mismatch, Overflow).
Variant convertTo(const Variant& value, com::ValueType type);

// A new Python AutomationError (not raised).
py::object automationError(const AutomationError& error);

}  // namespace varnok::python
