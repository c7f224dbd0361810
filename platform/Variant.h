// Variant: the automation runtime's tagged value.
//
// A variant holds one of: empty, null, a 16-bit or 32-bit signed integer, a Boolean, a double, an
// automation date, a text, a byte array, an object reference (possibly null, "Nothing") or an
// error object. Booleans are stored as bool here; at a boundary that needs the automation form
// they are -1 (true) and 0 (false).
#pragma once

#include <cstdint>
#include <memory>
#include <variant>

#include "platform/Api.h"
#include "platform/ByteArray.h"
#include "platform/Text.h"

namespace varnok {

// Base of every object a variant can refer to; the frame derives its dispatch interface from it.
class VARNOK_API AutomationObject {
 public:
  virtual ~AutomationObject() = default;
};

// The platform's error object. The library reads only its description.
struct VARNOK_API ErrorObject : AutomationObject {
  ErrorObject() = default;
  ErrorObject(std::int32_t n, Text d, Text s = {})
      : number(n), description(std::move(d)), source(std::move(s)) {}
  std::int32_t number = 0;
  Text description;
  Text source;
};

struct EmptyValue {
  friend bool operator==(EmptyValue, EmptyValue) { return true; }
};
struct NullValue {
  friend bool operator==(NullValue, NullValue) { return true; }
};
// An automation date: days since 30 December 1899, the fraction being the time of day.
struct Date {
  double value = 0;
  friend bool operator==(Date, Date) = default;
};
using ObjectRef = std::shared_ptr<AutomationObject>;

class Variant {
 public:
  enum class Type : std::uint8_t { Empty, Null, Int16, Int32, Boolean, Double, Date, Text, Bytes, Object };
  using Storage = std::variant<EmptyValue, NullValue, std::int16_t, std::int32_t, bool, double,
                               Date, Text, ByteArray, ObjectRef>;

  Variant() = default;
  template <typename T>
    requires std::is_constructible_v<Storage, T&&>
  Variant(T&& value) : value_(std::forward<T>(value)) {}  // NOLINT: a variant takes any value

  Type type() const { return static_cast<Type>(value_.index()); }
  const Storage& storage() const { return value_; }
  Storage& storage() { return value_; }

  template <typename T>
  bool holds() const { return std::holds_alternative<T>(value_); }
  template <typename T>
  const T& get() const { return std::get<T>(value_); }
  template <typename T>
  T& get() { return std::get<T>(value_); }

  friend bool operator==(const Variant&, const Variant&) = default;

 private:
  Storage value_;
};

}  // namespace varnok
