// The C interface (<varnok/varnok.h>) over the late-bound object: every function catches
// everything and turns it into a status with an error, because no C++ exception may cross into a
// C caller.
#include "varnok/varnok.h"

#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "frame/Binding.h"
#include "frame/ClassTable.h"
#include "frame/LateBound.h"
#include "frame/Objects.h"
#include "platform/AutomationError.h"
#include "platform/Com.h"
#include "platform/Convert.h"
#include "platform/Variant.h"

struct varnok_error {
  std::int32_t number = 0;
  // The texts handed out: `owned...` or, for the error made without allocating, literals.
  const char* description = "";
  const char* source = "";
  std::string ownedDescription;
  std::string ownedSource;
};

struct varnok_value {
  varnok::Variant variant;
  // What the last read as text or bytes handed out; kept here so the pointers stay valid.
  std::string utf8;
  std::u16string utf16;
  varnok::ByteArray bytes;
};

struct varnok_object {
  varnok::frame::LateBoundObject object;
  const varnok::frame::ClassBinding* binding;
  varnok::com::Ref<varnok::com::ConnectionPoint> eventPoint;
  std::uint32_t eventCookie = 0;
};

namespace {

using varnok::AutomationError;
using varnok::Variant;

constexpr std::int32_t kInvalidArgument = static_cast<std::int32_t>(0x80070057u);
constexpr std::int32_t kOutOfMemory = static_cast<std::int32_t>(0x8007000Eu);
constexpr std::int32_t kUnexpected = static_cast<std::int32_t>(0x8000FFFFu);

// The error handed out when not even an error can be allocated; varnok_error_free leaves it.
varnok_error outOfMemoryError{kOutOfMemory, "Out of memory", "varnok", {}, {}};

// A malformed call: a null handle or name.
struct ArgumentError {
  const char* description;
};

varnok_status fail(varnok_error** error, varnok_status status, std::int32_t number,
                   const char* description, const std::string& source) noexcept {
  if (error == nullptr) return status;
  try {
    auto made = std::make_unique<varnok_error>();
    made->number = number;
    made->ownedDescription = description;
    made->ownedSource = source;
    made->description = made->ownedDescription.c_str();
    made->source = made->ownedSource.c_str();
    *error = made.release();
  } catch (...) {
    *error = &outOfMemoryError;
  }
  return status;
}

// Runs `body`, turning whatever it throws into a status and an error.
template <typename Body>
varnok_status guarded(varnok_error** error, Body&& body) noexcept {
  if (error != nullptr) *error = nullptr;
  try {
    body();
    return VARNOK_OK;
  } catch (const AutomationError& failure) {
    try {
      return fail(error, VARNOK_ERROR_AUTOMATION, failure.number(), failure.description().c_str(),
                  failure.source());
    } catch (...) {
      return fail(error, VARNOK_ERROR_MEMORY, kOutOfMemory, "Out of memory", "varnok");
    }
  } catch (const ArgumentError& failure) {
    return fail(error, VARNOK_ERROR_ARGUMENT, kInvalidArgument, failure.description, "varnok");
  } catch (const std::bad_alloc&) {
    return fail(error, VARNOK_ERROR_MEMORY, kOutOfMemory, "Out of memory", "varnok");
  } catch (const std::exception& failure) {
    return fail(error, VARNOK_ERROR_INTERNAL, kUnexpected, failure.what(), "varnok");
  } catch (...) {
    return fail(error, VARNOK_ERROR_INTERNAL, kUnexpected, "Unexpected failure", "varnok");
  }
}

template <typename T>
T& required(T* pointer, const char* description) {
  if (pointer == nullptr) throw ArgumentError{description};
  return *pointer;
}

std::string_view requiredName(const char* name, const char* description) {
  if (name == nullptr) throw ArgumentError{description};
  return name;
}

// A value's variant, once the value is known to be there.
Variant& variantOf(varnok_value* value) { return required(value, "null value").variant; }
const Variant& variantOf(const varnok_value* value) {
  return required(value, "null value").variant;
}

// The event's name in the object's event interface, or "event <id>" for an id it does not name.
std::string eventName(const varnok::frame::ClassBinding& binding, varnok::com::DispId id) {
  const auto& events = binding.events;
  if (events) {
    for (const varnok::frame::MemberBinding& member : events->interface.members) {
      if (member.id == id) return std::string(member.name);
    }
  }
  return "event " + std::to_string(id);
}

// Hands an event to the C callback as values, and copies back what the callback changed.
void deliverEvent(varnok_event_callback callback, void* context, const std::string& name,
                  std::span<Variant> args) {
  std::vector<varnok_value> values(args.size());
  std::vector<varnok_value*> pointers;
  pointers.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    values[i].variant = args[i];
    pointers.push_back(&values[i]);
  }
  callback(context, name.c_str(), pointers.data(), pointers.size());
  for (std::size_t i = 0; i < args.size(); ++i) args[i] = std::move(values[i].variant);
}

void disconnectEvents(varnok_object& object) {
  if (object.eventPoint) {
    object.eventPoint->Unadvise(object.eventCookie);
    object.eventPoint.reset();
  }
}

}  // namespace

extern "C" {

const char* varnok_status_text(varnok_status status) {
  switch (status) {
    case VARNOK_OK: return "ok";
    case VARNOK_ERROR_AUTOMATION: return "automation error";
    case VARNOK_ERROR_ARGUMENT: return "invalid argument";
    case VARNOK_ERROR_MEMORY: return "out of memory";
    case VARNOK_ERROR_INTERNAL: return "internal error";
  }
  return "unknown status";
}

int32_t varnok_error_number(const varnok_error* error) { return error != nullptr ? error->number : 0; }

const char* varnok_error_description(const varnok_error* error) {
  return error != nullptr ? error->description : "";
}

const char* varnok_error_source(const varnok_error* error) {
  return error != nullptr ? error->source : "";
}

void varnok_error_free(varnok_error* error) {
  if (error != &outOfMemoryError) delete error;
}

varnok_status varnok_value_new(varnok_value** value, varnok_error** error) {
  return guarded(error, [&] { required(value, "null value slot") = new varnok_value(); });
}

void varnok_value_free(varnok_value* value) { delete value; }

varnok_type varnok_value_type(const varnok_value* value) {
  if (value == nullptr) return VARNOK_TYPE_EMPTY;
  switch (value->variant.type()) {
    case Variant::Type::Empty: return VARNOK_TYPE_EMPTY;
    case Variant::Type::Null: return VARNOK_TYPE_NULL;
    case Variant::Type::Int16: return VARNOK_TYPE_INT16;
    case Variant::Type::Int32: return VARNOK_TYPE_INT32;
    case Variant::Type::Boolean: return VARNOK_TYPE_BOOLEAN;
    case Variant::Type::Double: return VARNOK_TYPE_DOUBLE;
    case Variant::Type::Date: return VARNOK_TYPE_DATE;
    case Variant::Type::Text: return VARNOK_TYPE_TEXT;
    case Variant::Type::Bytes: return VARNOK_TYPE_BYTES;
    case Variant::Type::Object: return VARNOK_TYPE_OBJECT;
  }
  return VARNOK_TYPE_EMPTY;
}

varnok_status varnok_value_set_empty(varnok_value* value, varnok_error** error) {
  return guarded(error, [&] { variantOf(value) = Variant(); });
}

varnok_status varnok_value_set_int32(varnok_value* value, int32_t number, varnok_error** error) {
  return guarded(error, [&] { variantOf(value) = Variant(std::int32_t{number}); });
}

varnok_status varnok_value_set_boolean(varnok_value* value, int truth, varnok_error** error) {
  return guarded(error, [&] { variantOf(value) = Variant(truth != 0); });
}

varnok_status varnok_value_set_double(varnok_value* value, double number, varnok_error** error) {
  return guarded(error, [&] { variantOf(value) = Variant(number); });
}

varnok_status varnok_value_set_date(varnok_value* value, double date, varnok_error** error) {
  return guarded(error, [&] { variantOf(value) = Variant(varnok::Date{date}); });
}

varnok_status varnok_value_set_text_utf8(varnok_value* value, const char* text, size_t length,
                                         varnok_error** error) {
  return guarded(error, [&] {
    Variant& slot = variantOf(value);
    if (text == nullptr && length != 0) throw ArgumentError{"null text"};
    slot = Variant(varnok::Text::fromUtf8(std::string_view(text == nullptr ? "" : text, length)));
  });
}

varnok_status varnok_value_set_text_utf16(varnok_value* value, const uint16_t* text, size_t length,
                                          varnok_error** error) {
  return guarded(error, [&] {
    Variant& slot = variantOf(value);
    if (text == nullptr && length != 0) throw ArgumentError{"null text"};
    std::u16string units(length, u'\0');
    if (length != 0) std::memcpy(units.data(), text, length * sizeof(char16_t));
    slot = Variant(varnok::Text(std::move(units)));
  });
}

varnok_status varnok_value_set_bytes(varnok_value* value, const uint8_t* bytes, size_t length,
                                     varnok_error** error) {
  return guarded(error, [&] {
    Variant& slot = variantOf(value);
    if (bytes == nullptr && length != 0) throw ArgumentError{"null bytes"};
    std::vector<std::uint8_t> elements(length);
    if (length != 0) std::memcpy(elements.data(), bytes, length);
    slot = Variant(varnok::ByteArray(std::move(elements)));
  });
}

varnok_status varnok_value_set_absent_bytes(varnok_value* value, varnok_error** error) {
  return guarded(error, [&] { variantOf(value) = Variant(varnok::ByteArray::absent()); });
}

varnok_status varnok_value_set_error_object(varnok_value* value, int32_t number,
                                            const char* description, const char* source,
                                            varnok_error** error) {
  return guarded(error, [&] {
    Variant& slot = variantOf(value);
    auto object = std::make_shared<varnok::ErrorObject>(
        number, varnok::Text::fromUtf8(description == nullptr ? "" : description),
        varnok::Text::fromUtf8(source == nullptr ? "" : source));
    slot = Variant(varnok::ObjectRef(std::move(object)));
  });
}

varnok_status varnok_value_int32(const varnok_value* value, int32_t* number, varnok_error** error) {
  return guarded(error, [&] {
    const Variant& variant = variantOf(value);
    required(number, "null result slot") = varnok::Convert::toInt32(variant);
  });
}

varnok_status varnok_value_boolean(const varnok_value* value, int* truth, varnok_error** error) {
  return guarded(error, [&] {
    const Variant& variant = variantOf(value);
    required(truth, "null result slot") = varnok::Convert::toBoolean(variant) ? 1 : 0;
  });
}

varnok_status varnok_value_double(const varnok_value* value, double* number, varnok_error** error) {
  return guarded(error, [&] {
    const Variant& variant = variantOf(value);
    required(number, "null result slot") = varnok::Convert::toDouble(variant);
  });
}

varnok_status varnok_value_date(const varnok_value* value, double* date, varnok_error** error) {
  return guarded(error, [&] {
    const Variant& variant = variantOf(value);
    required(date, "null result slot") = varnok::Convert::toDate(variant).value;
  });
}

varnok_status varnok_value_text_utf8(varnok_value* value, const char** text, size_t* length,
                                     varnok_error** error) {
  return guarded(error, [&] {
    varnok_value& self = required(value, "null value");
    const char*& slot = required(text, "null result slot");
    self.utf8 = varnok::Convert::toText(self.variant).toUtf8();
    slot = self.utf8.c_str();
    if (length != nullptr) *length = self.utf8.size();
  });
}

varnok_status varnok_value_text_utf16(varnok_value* value, const uint16_t** text, size_t* length,
                                      varnok_error** error) {
  static_assert(sizeof(char16_t) == sizeof(uint16_t));
  return guarded(error, [&] {
    varnok_value& self = required(value, "null value");
    const uint16_t*& slot = required(text, "null result slot");
    self.utf16 = varnok::Convert::toText(self.variant).units();
    slot = reinterpret_cast<const uint16_t*>(self.utf16.c_str());
    if (length != nullptr) *length = self.utf16.size();
  });
}

varnok_status varnok_value_bytes(varnok_value* value, const uint8_t** bytes, size_t* length,
                                 int* present, varnok_error** error) {
  return guarded(error, [&] {
    varnok_value& self = required(value, "null value");
    const uint8_t*& slot = required(bytes, "null result slot");
    self.bytes = varnok::Convert::toBytes(self.variant);
    const bool isPresent = self.bytes.isPresent();
    slot = isPresent ? self.bytes.elements().data() : nullptr;
    if (length != nullptr) *length = isPresent ? self.bytes.elements().size() : 0;
    if (present != nullptr) *present = isPresent ? 1 : 0;
  });
}

varnok_status varnok_create(const char* name, varnok_object** object, varnok_error** error) {
  return guarded(error, [&] {
    varnok_object*& slot = required(object, "null object slot");
    slot = nullptr;
    const varnok::frame::ClassBinding* binding =
        varnok::frame::findClass(requiredName(name, "null class name"));
    if (binding == nullptr) throw varnok::PlatformError::raise(varnok::PlatformError::kCannotCreateObject);
    slot = new varnok_object{
        varnok::frame::LateBoundObject(varnok::frame::createThroughFactory(*binding), binding->progId()),
        binding, {}, 0};
  });
}

void varnok_release(varnok_object* object) {
  if (object == nullptr) return;
  // Nothing can be reported from here; a failing disconnection still frees the object.
  try {
    disconnectEvents(*object);
  } catch (...) {
    object->eventPoint.reset();
  }
  delete object;
}

varnok_status varnok_call(varnok_object* object, const char* member, varnok_value* const* args,
                          size_t count, varnok_value* result, varnok_error** error) {
  return guarded(error, [&] {
    varnok_object& self = required(object, "null object");
    const std::string_view name = requiredName(member, "null member name");
    if (args == nullptr && count != 0) throw ArgumentError{"null arguments"};
    std::vector<Variant> values;
    values.reserve(count);
    for (std::size_t i = 0; i < count; ++i) values.push_back(variantOf(args[i]));
    // By-reference arguments are written back also when the member then fails.
    const auto writeBack = [&] {
      for (std::size_t i = 0; i < count; ++i) args[i]->variant = std::move(values[i]);
    };
    Variant answer;
    try {
      answer = self.object.call(name, values);
    } catch (...) {
      writeBack();
      throw;
    }
    writeBack();
    if (result != nullptr) result->variant = std::move(answer);
  });
}

varnok_status varnok_put(varnok_object* object, const char* member, const varnok_value* value,
                         varnok_error** error) {
  return guarded(error, [&] {
    varnok_object& self = required(object, "null object");
    const std::string_view name = requiredName(member, "null member name");
    self.object.put(name, variantOf(value));
  });
}

varnok_status varnok_on_event(varnok_object* object, varnok_event_callback callback, void* context,
                              varnok_error** error) {
  return guarded(error, [&] {
    varnok_object& self = required(object, "null object");
    disconnectEvents(self);
    if (callback == nullptr) return;
    const varnok::frame::ClassBinding& binding = *self.binding;
    using varnok::com::ConnectionPointContainer;
    varnok::com::Ref<ConnectionPointContainer> container =
        varnok::com::Ref<varnok::com::Dispatch>(&self.object.object()).query<ConnectionPointContainer>();
    varnok::com::Ref<varnok::com::ConnectionPoint> point;
    if (!binding.events || !container ||
        varnok::com::failed(container->FindConnectionPoint(binding.events->interface.iid, point.put()))) {
      throw AutomationError(varnok::com::kNoConnection, "The object raises no events", self.object.source());
    }
    varnok::com::Ref<varnok::com::Dispatch> sink = varnok::frame::makeDispatchSink(
        [callback, context, &binding](varnok::com::DispId id, std::span<Variant> args) {
          deliverEvent(callback, context, eventName(binding, id), args);
        });
    std::uint32_t cookie = 0;
    if (varnok::com::failed(point->Advise(sink.get(), &cookie))) {
      throw AutomationError(varnok::com::kCannotConnect, "The object refused the event callback",
                            self.object.source());
    }
    self.eventPoint = std::move(point);
    self.eventCookie = cookie;
  });
}

}  // extern "C"
