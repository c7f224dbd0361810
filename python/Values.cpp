/*
 * Carries values across the border between Python and the frame. toVariant picks the variant from
 * the Python object's own type and looks at the declared type for None alone, while convertTo
 * changes a variant to a wanted type and fromVariant takes results back. The Python classes they
 * need sit in one shared table that defineValueTypes fills, so it must run before a conversion
 * that uses them. AutomationError travels both ways: as a value through the conversions, and as a
 * raised exception through the translator registered here. The helpers call the Python API and
 * need the GIL held.
 */
#include "python/Values.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/Convert.h"

namespace varnok::python {
namespace {

// Python objects the conversions use, made once at import. Never freed: they must not be
// released after the interpreter has gone.
struct PythonTypes {
  // Null until defineAutomationError runs, the last step of defineValueTypes.
  py::object automationError;
  py::object datetime;
  py::object date;
  py::object timedelta;
  py::object epoch;  // datetime(1899, 12, 30)
};

// Built on first use with null members. The exception translator captures nothing, so it too
// reaches the Python classes through this function.
PythonTypes& types() {
  static PythonTypes* instance = new PythonTypes();
  return *instance;
}

constexpr double kSecondsPerDay = 86400.0;

// The "utf-16-le" codec writes no byte order mark, so the text gains no extra unit in front. A
// character above U+FFFF becomes two units: U+1F600 gives 4 bytes and so 2 units. The bytes are
// copied unchanged into the units, which relies on a little-endian host.
Text textOf(py::handle value) {
  py::object encoded = py::reinterpret_steal<py::object>(
      PyUnicode_AsEncodedString(value.ptr(), "utf-16-le", "surrogatepass"));
  if (!encoded) throw py::error_already_set();
  const std::string bytes = py::bytes(encoded);
  std::u16string units(bytes.size() / 2, u'\0');
  std::memcpy(units.data(), bytes.data(), units.size() * 2);
  return Text(std::move(units));
}

// A text with an odd byte cannot be split into whole UTF-16 units, so it goes out as PackedText
// with its bytes unchanged.
py::object strOf(const Text& text) {
  if (text.hasOddByte()) return py::cast(PackedText{text.storageBytes()});
  // Naming the order, rather than passing 0, also keeps a leading U+FEFF as a character; with 0
  // the decoder would take it for a byte order mark and drop it.
  int byteOrder = -1;  // little-endian
  const std::u16string& units = text.units();
  py::object decoded = py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF16(
      reinterpret_cast<const char*>(units.data()), static_cast<Py_ssize_t>(units.size() * 2),
      "surrogatepass", &byteOrder));
  if (!decoded) throw py::error_already_set();
  return decoded;
}

// Copies the content, so the result does not depend on the Python object afterwards. The length
// comes from the object and not from a terminator, so zero bytes inside are kept. An object that
// is neither bytes nor bytearray ends in the TypeError set by PyBytes_AsString.
std::vector<std::uint8_t> bytesOf(py::handle value) {
  const bool isByteArray = PyByteArray_Check(value.ptr());
  const char* data = isByteArray ? PyByteArray_AsString(value.ptr()) : PyBytes_AsString(value.ptr());
  if (data == nullptr) throw py::error_already_set();
  const Py_ssize_t size = isByteArray ? PyByteArray_Size(value.ptr()) : PyBytes_Size(value.ptr());
  return {data, data + size};
}

// An automation date from a naive datetime: whole days from the epoch, and the time of day as a
// fraction that keeps the sign of the day count (-1.25 is 29 December 1899, 06:00).
Date dateOf(py::handle value) {
  py::object moment = py::reinterpret_borrow<py::object>(value);
  // A plain date has no time of day and no tzinfo to replace, so it is first made a datetime at
  // midnight.
  if (!py::isinstance(moment, types().datetime)) {
    moment = types().datetime(moment.attr("year"), moment.attr("month"), moment.attr("day"));
  }
  // Subtracting the naive epoch from an aware datetime would raise TypeError. The zone is dropped
  // without shifting the clock: 12:00+02:00 is stored as 12:00.
  moment = moment.attr("replace")(py::arg("tzinfo") = py::none());
  const py::object span = moment - types().epoch;
  const double days = py::cast<double>(span.attr("days"));
  const double time = (py::cast<double>(span.attr("seconds")) + py::cast<double>(span.attr("microseconds")) / 1e6) /
                      kSecondsPerDay;
  // A timedelta keeps its seconds non-negative and lets only the days go below zero. 29 December
  // 1899, 06:00 arrives as days -1 and seconds 21600, so the 0.25 is subtracted to give -1.25;
  // adding it would give -0.75, which is 18:00 on the 30th.
  return Date{days >= 0 ? days + time : days - time};
}

// The reverse of dateOf. For -1.25, trunc gives day -1 and the distance from it, 0.25, gives
// 21600000000 microseconds forward, which is 29 December 1899, 06:00. Rounding may reach a full
// day; timedelta then carries it into the next one.
py::object datetimeOf(Date date) {
  if (!std::isfinite(date.value)) throw PlatformError::raise(PlatformError::kOverflow);
  const double days = std::trunc(date.value);
  const double microseconds = std::round(std::fabs(date.value - days) * kSecondsPerDay * 1e6);
  try {
    return types().epoch + types().timedelta(py::arg("days") = days, py::arg("microseconds") = microseconds);
  } catch (const py::error_already_set& error) {
    // Other Python errors pass through unchanged.
    if (!error.matches(PyExc_OverflowError)) throw;
    throw PlatformError::raise(PlatformError::kOverflow);  // outside datetime's years 1 to 9999
  }
}

// PlatformError::raise only builds the error here; the caller has to throw what this returns.
AutomationError overflowError(const std::string& source) {
  AutomationError error = PlatformError::raise(PlatformError::kOverflow);
  error.setSource(source);
  return error;
}

std::int32_t int32Of(py::handle value, const std::string& source) {
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  // -1 is also a valid number, so only a pending Python error marks a failure. A number beyond 64
  // bits sets no Python error and shows in the overflow flag instead, which is tested next.
  if (number == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow != 0 || number < std::numeric_limits<std::int32_t>::min() ||
      number > std::numeric_limits<std::int32_t>::max()) {
    throw overflowError(source);
  }
  return static_cast<std::int32_t>(number);
}

std::shared_ptr<ErrorObject> errorObjectOf(py::handle value) {
  // The mask accepts the number in signed or unsigned form: -2146828279 and 0x800A0009 both give
  // the same 32 bits, which the cast below turns into the signed form.
  const std::uint32_t number = py::cast<std::uint32_t>(py::int_(value.attr("number")) & py::int_(0xFFFFFFFFu));
  return std::make_shared<ErrorObject>(static_cast<std::int32_t>(number), textOf(py::str(value.attr("description"))),
                                       textOf(py::str(value.attr("source"))));
}

// Text and number parameters get Empty too, not "" or 0.
Variant noneFor(com::ValueType declared) {
  switch (declared) {
    case com::ValueType::Bytes: return ByteArray::absent();
    case com::ValueType::ErrorObject: return ObjectRef();
    default: return Variant();
  }
}

void defineAutomationError(py::module_& module) {
  PyObject* type = PyErr_NewExceptionWithDoc(
      "varnok.AutomationError",
      "An error a member raised: number (the full 32-bit number, 0x800A0009 for \"Subscript out of range\"),\n"
      "description and source (\"varnok.Base64\"). str() reads like the varnok command's message.\n"
      "Passed as an argument it is the platform's error object.",
      PyExc_Exception, nullptr);
  if (type == nullptr) throw py::error_already_set();
  py::object errorType = py::reinterpret_steal<py::object>(type);
  errorType.attr("__init__") = py::cpp_function(
      [](const py::object& self, const py::int_& number, const py::str& description, const py::str& source) {
        // Passes the three values on so that args holds them even when the caller gave them by
        // keyword.
        py::reinterpret_borrow<py::object>(PyExc_Exception).attr("__init__")(self, number, description, source);
        self.attr("number") = number;
        self.attr("description") = description;
        self.attr("source") = source;
      },
      py::is_method(errorType), py::arg("number"), py::arg("description") = "", py::arg("source") = "");
  errorType.attr("__str__") = py::cpp_function(
      [](const py::object& self) {
        // Reads the attributes at the time of the call, so later changes to them show. A negative
        // number is masked to its 32-bit form, giving for example "error 0x800A0009: Subscript out
        // of range (varnok.Base64)".
        const std::uint32_t number = py::cast<std::uint32_t>(py::int_(self.attr("number")) & py::int_(0xFFFFFFFFu));
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08X", number);
        std::string text = "error " + std::string(hex) + ": " + py::cast<std::string>(py::str(self.attr("description")));
        const std::string source = py::str(self.attr("source"));
        return source.empty() ? text : text + " (" + source + ")";
      },
      py::is_method(errorType));
  module.attr("AutomationError") = errorType;
  types().automationError = errorType;

  // NOLINTNEXTLINE(performance-unnecessary-value-param): pybind11 takes translators by this signature
  py::register_exception_translator([](std::exception_ptr failure) {
    // An exception of another type leaves this block again, and pybind11 then offers it to the
    // next translator.
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const AutomationError& error) {
      PyErr_SetObject(types().automationError.ptr(), automationError(error).ptr());
    }
  });
}

}  // namespace

void defineValueTypes(py::module_& module) {
  py::module_ datetime = py::module_::import("datetime");
  types().datetime = datetime.attr("datetime");
  types().date = datetime.attr("date");
  types().timedelta = datetime.attr("timedelta");
  // Needs the datetime class stored above.
  types().epoch = types().datetime(1899, 12, 30);

  py::class_<PackedText>(module, "PackedText",
                         "A text whose storage has an odd number of bytes: raw bytes carried in a text,\n"
                         "two to a character, the first in the low half. data holds the storage bytes.")
      .def(py::init([](const py::bytes& data) { return PackedText{bytesOf(data)}; }), py::arg("data"))
      .def(py::init([](const py::bytearray& data) { return PackedText{bytesOf(data)}; }), py::arg("data"))
      .def_property_readonly("data", [](const PackedText& text) {
        return py::bytes(reinterpret_cast<const char*>(text.data.data()), text.data.size());
      })
      .def("__bytes__", [](const PackedText& text) {
        return py::bytes(reinterpret_cast<const char*>(text.data.data()), text.data.size());
      })
      .def("__eq__", [](const PackedText& a, const PackedText& b) { return a.data == b.data; })
      .def("__hash__", [](const PackedText& text) {
        // Hashes the bytes that __eq__ compares, so equal objects have equal hashes and work as
        // dictionary keys.
        return py::hash(py::bytes(reinterpret_cast<const char*>(text.data.data()), text.data.size()));
      })
      .def("__repr__", [](const PackedText& text) {
        return "PackedText(" +
               py::cast<std::string>(py::repr(py::bytes(reinterpret_cast<const char*>(text.data.data()), text.data.size()))) +
               ")";
      });

  py::class_<Ref>(module, "Ref",
                  "A variable passed by reference: after the call, value holds what the member wrote\n"
                  "back (a member that changes nothing leaves it as it was).")
      .def(py::init([](py::object value) { return Ref{std::move(value)}; }), py::arg("value") = py::none())
      .def_readwrite("value", &Ref::value)
      .def("__repr__", [](const Ref& ref) { return "Ref(" + py::cast<std::string>(py::repr(ref.value)) + ")"; });

  defineAutomationError(module);
}

Variant toVariant(py::handle value, com::ValueType declared, const std::string& source, const std::string& what) {
  if (value.is_none()) return noneFor(declared);
  // Must come before the int test: Python's bool is a subclass of int, so True would otherwise
  // arrive as the integer 1.
  if (PyBool_Check(value.ptr())) return value.ptr() == Py_True;
  if (PyLong_Check(value.ptr())) return int32Of(value, source);
  if (PyFloat_Check(value.ptr())) return PyFloat_AsDouble(value.ptr());
  if (PyUnicode_Check(value.ptr())) return textOf(value);
  if (PyBytes_Check(value.ptr()) || PyByteArray_Check(value.ptr())) return ByteArray(bytesOf(value));
  if (py::isinstance<PackedText>(value)) return Text::fromStorage(value.cast<const PackedText&>().data);
  // datetime is a subclass of date, so this one test takes both; dateOf tells them apart.
  if (py::isinstance(value, types().date)) return dateOf(value);
  if (py::isinstance(value, types().automationError)) return ObjectRef(errorObjectOf(value));
  // Reads for example "argument 2 of DES.EncodeString: a list has no automation value".
  throw py::type_error(what + ": a " + std::string(py::str(value.get_type().attr("__name__"))) +
                       " has no automation value");
}

py::object fromVariant(const Variant& value) {
  switch (value.type()) {
    case Variant::Type::Empty:
    case Variant::Type::Null: return py::none();
    case Variant::Type::Int16: return py::int_(value.get<std::int16_t>());
    case Variant::Type::Int32: return py::int_(value.get<std::int32_t>());
    case Variant::Type::Boolean: return py::bool_(value.get<bool>());
    case Variant::Type::Double: return py::float_(value.get<double>());
    case Variant::Type::Date: return datetimeOf(value.get<Date>());
    case Variant::Type::Text: return strOf(value.get<Text>());
    case Variant::Type::Bytes: {
      const ByteArray& bytes = value.get<ByteArray>();
      // An absent array becomes None, while a present one without elements becomes b"".
      if (!bytes.isPresent()) return py::none();
      return py::bytes(reinterpret_cast<const char*>(bytes.elements().data()), bytes.elements().size());
    }
    case Variant::Type::Object: {
      // The cast gives null for a null reference and also for an object of another class, so both
      // come back as None.
      const auto error = std::dynamic_pointer_cast<ErrorObject>(value.get<ObjectRef>());
      if (!error) return py::none();
      return automationError(AutomationError(error->number, error->description.toUtf8(), error->source.toUtf8()));
    }
  }
  return py::none();
}

Variant convertTo(const Variant& value, com::ValueType type) {
  switch (type) {
    case com::ValueType::Text: return Convert::toText(value);
    case com::ValueType::Int16: return Convert::toInt16(value);
    case com::ValueType::Int32: return Convert::toInt32(value);
    case com::ValueType::Boolean: return Convert::toBoolean(value);
    case com::ValueType::Double: return Convert::toDouble(value);
    case com::ValueType::Date: return Convert::toDate(value);
    case com::ValueType::Bytes: return Convert::toBytes(value);
    case com::ValueType::ErrorObject: return ObjectRef(Convert::toErrorObject(value));
    // These two ask for no conversion, so the value is returned as it came.
    case com::ValueType::Variant:
    case com::ValueType::None: break;
  }
  return value;
}

// The number goes out unsigned, so -2146828279 is seen in Python as 2148139017 (0x800A0009).
// errorObjectOf turns it back into the signed form.
py::object automationError(const AutomationError& error) {
  return types().automationError(py::int_(static_cast<std::uint32_t>(error.number())), py::str(error.description()),
                                 py::str(error.source()));
}

}  // namespace varnok::python
