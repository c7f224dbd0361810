// The module's entry point, apart so that the checks that cannot expand pybind11's macro can leave
// this one line out.
#include "python/Module.h"

PYBIND11_MODULE(varnok, module) { varnok::python::defineModule(module); }
