// The module's contents, apart from its entry point (python/Entry.cpp).
#pragma once

#include <pybind11/pybind11.h>

namespace varnok::python {

// Fills the module: the value types, the base class Object and one class per class of the class
// table, create(), set_codepage() and codepage().
void defineModule(pybind11::module_& module);

}  // namespace varnok::python
