// The Python module varnok: one Python class per class of the class table, made at import from the
// table itself, every member reached through the frame's late-bound dispatch (python/Object.h).
// A class bound in the frame is reachable from Python with no change here.
#include "python/Module.h"

#include <pybind11/stl.h>

#include "frame/ClassTable.h"
#include "platform/CodePage.h"
#include "python/Describe.h"
#include "python/Object.h"
#include "python/Values.h"

namespace varnok::python {
namespace {

constexpr std::uint16_t kCallOrRead = com::kInvokeMethod | com::kInvokePropertyGet;

// The Object of a Python instance, or null while the instance is half made or half gone: the
// collector may visit an instance between its allocation and the end of its construction (an
// allocation inside pybind11's set-up can start a collection), when its value-and-holder layout
// is still zeroed memory.
Object* madeObject(PyObject* self) {
  auto* instance = reinterpret_cast<py::detail::instance*>(self);
  const bool layoutMade = instance->simple_layout || instance->nonsimple.values_and_holders != nullptr;
  if (!layoutMade) return nullptr;
  const auto holder = instance->get_value_and_holder();
  return holder.holder_constructed() ? holder.value_ptr<Object>() : nullptr;
}

// Lets the garbage collector see the event handlers an object holds (a handler that refers back
// to its object is a cycle).
void collectHandlers(PyHeapTypeObject* heapType) {
  PyTypeObject* type = &heapType->ht_type;
  type->tp_flags |= Py_TPFLAGS_HAVE_GC;
  type->tp_traverse = [](PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    const Object* object = madeObject(self);
    return object != nullptr ? object->traverse(visit, arg) : 0;
  };
  type->tp_clear = [](PyObject* self) {
    if (Object* object = madeObject(self)) object->clearHandlers();
    return 0;
  };
  // The collector stops looking at an instance before it is taken apart: releasing its handlers
  // runs Python code, which can start a collection.
  type->tp_dealloc = [](PyObject* self) {
    PyObject_GC_UnTrack(self);
    py::detail::pybind11_object_dealloc(self);
  };
}

py::object defineBase(py::module_& module) {
  py::class_<Object> base(module, "Object", py::custom_type_setup(collectHandlers),
                          "The base of every class. Members are found by name in any letter case through\n"
                          "late-bound dispatch; properties read and write as attributes.");
  base.def(py::init<const std::string&>(), py::arg("class_name"))
      .def("__getattr__", [](const py::object& self, const std::string& name) {
        return self.cast<Object&>().getAttribute(self, name);
      }, py::arg("name"))
      .def("__setattr__", &Object::setAttribute, py::arg("name"), py::arg("value"))
      .def("connect",
           [](const py::object& self, const py::object& handler, const std::optional<std::string>& event) {
             return self.cast<Object&>().connect(self, handler, event);
           },
           py::arg("handler"), py::arg("event") = py::none(),
           "Connects handler to an event (the class's only event when event is None) and returns a\n"
           "callable that disconnects it.");
  return base;
}

// The namespace of class `binding`'s Python class: its members, each looked up by name and called
// through dispatch at every call, as a script host does.
py::dict classNamespace(const frame::ClassBinding& binding, const py::object& base) {
  py::options options;
  options.disable_function_signatures();  // the docstrings carry the table's own signature
  py::dict space;
  space["__doc__"] = classDoc(binding);
  space["__module__"] = "varnok";
  space["__init__"] = py::cpp_function([base, name = binding.name](const py::object& self) { base.attr("__init__")(self, name); },
                                       py::is_method(base), py::name("__init__"));
  const py::object property = py::module_::import("builtins").attr("property");
  for (const frame::MemberBinding& member : binding.defaultInterface.members) {
    const std::string name(member.name);
    if (member.kind == com::kInvokePropertyGet) {
      py::cpp_function read([name](Object& self) { return self.callByName(name, com::kInvokePropertyGet, py::tuple()); },
                            py::is_method(base), py::name(name.c_str()));
      space[name.c_str()] = property(read, py::none(), py::none(), memberDoc(member));
    } else if (member.kind == com::kInvokeMethod) {
      space[name.c_str()] = py::cpp_function(
          [name](Object& self, const py::args& args) { return self.callByName(name, kCallOrRead, args); },
          py::is_method(base), py::name(name.c_str()), py::doc(memberDoc(member).c_str()));
    }
    // Property writes go through Object.__setattr__, by name.
  }
  return space;
}

void defineClasses(py::module_& module, const py::object& base) {
  const py::object metaclass = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(Py_TYPE(base.ptr())));
  for (const frame::ClassBinding* binding : frame::classTable()) {
    module.attr(binding->name.c_str()) =
        metaclass(binding->name, py::make_tuple(base), classNamespace(*binding, base));
  }
}

}  // namespace

void defineModule(py::module_& module) {
  module.doc() =
      "varnok: the library's automation classes, reached through late-bound dispatch.\n\n"
      "varnok.create(\"DES\") or varnok.DES() makes an object; its members are called by name in any\n"
      "letter case and its properties read and write as attributes. Errors raise\n"
      "varnok.AutomationError. A call releases the GIL while it runs; calls on one object run one at\n"
      "a time (a second thread waits for the first call to end).";
  defineValueTypes(module);
  const py::object base = defineBase(module);
  defineClasses(module, base);

  module.def(
      "create",
      [module](const std::string& name) {
        const frame::ClassBinding* binding = frame::findClass(name);
        if (binding == nullptr) throw PlatformError::raise(PlatformError::kCannotCreateObject);
        return module.attr(binding->name.c_str())();
      },
      py::arg("name"),
      "A new object of the class called name (\"DES\") or with that programmatic identifier\n"
      "(\"varnok.DES\"), in any letter case. An unknown class raises AutomationError 0x800A01AD.");
  module.def(
      "set_codepage",
      [](std::uint32_t codePage) {
        if (!CodePage::setActive(codePage)) throw py::value_error("unknown code page " + std::to_string(codePage));
      },
      py::arg("codepage"),
      "Makes codepage the ANSI code page of the whole process (1252 at start; 936, 65001, ...):\n"
      "every object converts through it from then on. ValueError for an unknown code page.");
  module.def("codepage", [] { return CodePage::active(); }, "The process's ANSI code page.");
  // The version of the library that was loaded, which is the release's.
  module.attr("__version__") = std::string(frame::libraryVersion());
}

}  // namespace varnok::python
