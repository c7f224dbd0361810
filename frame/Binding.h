// Binding: how a plain C++ class is described to the frame, and the one source of truth for its
// interfaces. Late-bound dispatch, type information ("varnok describe"), registration and the
// connection points are all derived from these tables.
//
// A binding names each interface member with its dispatch identifier, its kind (method, property
// read, property write), its parameters (name and by-value / by-reference passing; the type comes
// from the C++ signature) and its result (from the C++ return type), and points at the C++ member
// that implements it:
//
//   const ClassBinding& Base64Binding() {
//     static const ClassBinding binding =
//         ClassBuilder<Base64>("Base64", ids::kBase64)
//             .method<&Base64::decodeBase64String>("decodeBase64String", 0x60030000, byRef("str2decode"))
//             ...
//             .build();
//     return binding;
//   }
//
// C++ types and the interface types they stand for: Text (text), std::int32_t (32-bit integer),
// std::int16_t, bool (Boolean), double, Date (date), ByteArray (byte array), Variant (variant),
// ErrorObject, const ErrorObject* or std::shared_ptr<ErrorObject> (the platform's error object;
// the pointer and shared_ptr forms accept a null reference). Parameters may be taken by value, by const reference or by
// reference; only a non-const reference declared byRef writes back into the caller's variant, and
// only when the member changed the value (also when the member then raises an error).
//
// Before the member runs, each argument is converted to its declared type (platform/Convert.h);
// a conversion error ends the call before the member runs.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "frame/Identifiers.h"
#include "platform/Api.h"
#include "platform/AutomationError.h"
#include "platform/Com.h"
#include "platform/Convert.h"
#include "platform/Engaged.h"
#include "platform/Variant.h"

namespace varnok::frame {

using com::DispId;

// A parameter as the interface declares it, with what a caller puts into it.
struct Param {
  std::string_view name;
  com::Passing passing;
  std::string_view doc;
};
constexpr Param byRef(std::string_view name, std::string_view doc = {}) {
  return {name, com::Passing::ByReference, doc};
}
constexpr Param byVal(std::string_view name, std::string_view doc = {}) {
  return {name, com::Passing::ByValue, doc};
}

// What a caller needs to know of one member, beside its signature. The reference
// (docs/reference.md), "varnok describe CLASS MEMBER", the manual page and the Python module's
// docstrings are all written from these fields, so each fact is stated once.
struct MemberDoc {
  std::string_view summary;  // one sentence, for the tables
  std::string_view details;  // what the member does and what a caller trips on
  std::string_view result;   // what it returns; empty for a member without a result
  std::string_view errors;   // what it raises, or that it raises nothing
  // A shell session that runs as it stands in an empty folder: each "$ " line is a command, the
  // lines after it its output (standard output and standard error, in order).
  std::string_view example;
};

// Runs one interface member on `object` with the caller's arguments (already counted).
using Invoker = Variant (*)(void* object, std::span<Variant> args,
                            std::span<const com::ParamDesc> params);

struct MemberBinding {
  std::string_view name;
  DispId id = com::kUnknownDispId;
  com::InvokeKind kind = com::kInvokeMethod;
  std::vector<com::ParamDesc> params;
  com::ValueType result = com::ValueType::None;
  Invoker invoke = nullptr;
  std::vector<std::string_view> paramDocs;  // one per parameter, in order
  MemberDoc doc;

  com::FuncDesc describe() const { return {name, id, kind, params, result}; }
};

struct VARNOK_API InterfaceBinding {
  std::string name;
  com::Guid iid;
  com::TypeKind kind = com::TypeKind::Dual;
  std::vector<MemberBinding> members;  // in slot order

  // The member `id` that answers a call of `kind` (any of its bits), or null.
  const MemberBinding* find(DispId id, std::uint16_t callKind) const;
  // The id of the member called `name` in any ASCII letter case, or nullopt.
  std::optional<DispId> idOf(std::u16string_view memberName) const;
};

// What a class's event relay calls to raise an event on every connected sink.
class EventRaiser {
 public:
  // Raises event `id` with `args`, first to last, on every sink in connection order; all sinks
  // share the same variables, so a sink sees what an earlier one wrote. Afterwards each non-const
  // argument holds what the sinks left in it (unchanged when that cannot be converted back).
  template <typename... A>
  void raise(DispId id, A&... args);

 protected:
  ~EventRaiser() = default;
  virtual void fire(DispId id, std::span<Variant> args) = 0;
};

// An object of the bound class, type-erased.
using Instance = std::unique_ptr<void, void (*)(void*)>;

struct EventBinding {
  InterfaceBinding interface;  // dispatch-only
  std::type_index callbackType;
  // Connects a new relay to `object` (through its setEvents) and returns it; it must outlive
  // the object's calls.
  std::function<std::shared_ptr<void>(void* object, EventRaiser& raiser)> hookup;
};

struct ClassBinding {
  std::string name;  // "Base64"
  std::string_view summary;  // what the class is for, in a sentence or two
  com::Guid clsid;
  InterfaceBinding defaultInterface;
  std::optional<EventBinding> events;
  // Constructs a new object, running the class's construction work.
  std::function<Instance()> create;

  std::string progId() const { return "varnok." + name; }
};

// --- conversions between variants and C++ types ---

template <typename T>
struct Marshal;

template <>
struct Marshal<Text> {
  static constexpr com::ValueType type = com::ValueType::Text;
  static Text from(const Variant& value) { return Convert::toText(value); }
  static Variant to(const Text& value) { return value; }
  static Variant to(Text&& value) { return std::move(value); }  // a result is moved, never copied
};
template <>
struct Marshal<std::int32_t> {
  static constexpr com::ValueType type = com::ValueType::Int32;
  static std::int32_t from(const Variant& value) { return Convert::toInt32(value); }
  static Variant to(std::int32_t value) { return value; }
};
template <>
struct Marshal<std::int16_t> {
  static constexpr com::ValueType type = com::ValueType::Int16;
  static std::int16_t from(const Variant& value) { return Convert::toInt16(value); }
  static Variant to(std::int16_t value) { return value; }
};
template <>
struct Marshal<bool> {
  static constexpr com::ValueType type = com::ValueType::Boolean;
  static bool from(const Variant& value) { return Convert::toBoolean(value); }
  static Variant to(bool value) { return value; }
};
template <>
struct Marshal<double> {
  static constexpr com::ValueType type = com::ValueType::Double;
  static double from(const Variant& value) { return Convert::toDouble(value); }
  static Variant to(double value) { return value; }
};
template <>
struct Marshal<Date> {
  static constexpr com::ValueType type = com::ValueType::Date;
  static Date from(const Variant& value) { return Convert::toDate(value); }
  static Variant to(Date value) { return value; }
};
template <>
struct Marshal<ByteArray> {
  static constexpr com::ValueType type = com::ValueType::Bytes;
  static ByteArray from(const Variant& value) { return Convert::toBytes(value); }
  static Variant to(const ByteArray& value) { return value; }
  static Variant to(ByteArray&& value) { return std::move(value); }  // a result is moved, never copied
};
template <>
struct Marshal<Variant> {
  static constexpr com::ValueType type = com::ValueType::Variant;
  static Variant from(const Variant& value) { return value; }
  static Variant to(const Variant& value) { return value; }
  static Variant to(Variant&& value) { return std::move(value); }  // a result is moved, never copied
};
template <>
struct Marshal<std::shared_ptr<ErrorObject>> {
  static constexpr com::ValueType type = com::ValueType::ErrorObject;
  static std::shared_ptr<ErrorObject> from(const Variant& value) {
    return Convert::toErrorObject(value);
  }
  static Variant to(const std::shared_ptr<ErrorObject>& value) { return ObjectRef(value); }
};
// A pointer into the caller's variant, which outlives the call; null for a null reference.
template <>
struct Marshal<const ErrorObject*> {
  static constexpr com::ValueType type = com::ValueType::ErrorObject;
  static const ErrorObject* from(const Variant& value) { return Convert::toErrorObject(value).get(); }
};
template <>
struct Marshal<ErrorObject> {
  static constexpr com::ValueType type = com::ValueType::ErrorObject;
  // A null reference raises "Object variable or With block variable not set".
  static ErrorObject from(const Variant& value) {
    std::shared_ptr<ErrorObject> error = Convert::toErrorObject(value);
    if (!error) throw PlatformError::raise(PlatformError::kObjectNotSet);
    return *error;
  }
  static Variant to(const ErrorObject& value) { return ObjectRef(std::make_shared<ErrorObject>(value)); }
};

namespace detail {

template <typename A>
using Stored = std::remove_cvref_t<A>;

// A parameter the member can change: a non-const lvalue reference.
template <typename A>
constexpr bool kWritable = std::is_lvalue_reference_v<A> && !std::is_const_v<std::remove_reference_t<A>>;

template <typename F>
struct MemberTraits;
template <typename C, typename R, typename... A>
struct MemberTraits<R (C::*)(A...)> {
  using Class = C;
  using Result = R;
  static constexpr std::size_t arity = sizeof...(A);
  static constexpr std::array<com::ValueType, sizeof...(A)> paramTypes{Marshal<Stored<A>>::type...};
};
template <typename C, typename R, typename... A>
struct MemberTraits<R (C::*)(A...) const> : MemberTraits<R (C::*)(A...)> {};
template <typename C, typename R, typename... A>
struct MemberTraits<R (C::*)(A...) noexcept> : MemberTraits<R (C::*)(A...)> {};
template <typename C, typename R, typename... A>
struct MemberTraits<R (C::*)(A...) const noexcept> : MemberTraits<R (C::*)(A...)> {};

template <typename R>
constexpr com::ValueType resultType() {
  if constexpr (std::is_void_v<R>) {
    return com::ValueType::None;
  } else {
    return Marshal<Stored<R>>::type;
  }
}

template <typename A>
void writeBack(Variant& arg, const com::ParamDesc& param, const Stored<A>& after,
               const Stored<A>& before) {
  if constexpr (kWritable<A>) {
    if (param.passing != com::Passing::ByReference) return;
    if constexpr (std::equality_comparable<Stored<A>>) {
      if (after == before) return;
    }
    arg = Marshal<Stored<A>>::to(after);
  }
}

template <auto M, typename C, typename R, typename... A, std::size_t... I>
Variant callWith(C& object, std::span<Variant> args, std::span<const com::ParamDesc> params,
                 std::index_sequence<I...>) {
  // Braced initialisation converts the arguments first to last.
  std::tuple<Stored<A>...> values{Marshal<Stored<A>>::from(args[I])...};
  constexpr bool anyWritable = (kWritable<A> || ... || false);
  std::conditional_t<anyWritable, std::tuple<Stored<A>...>, std::tuple<>> before;
  if constexpr (anyWritable) before = values;
  auto writeBackAll = [&] {
    if constexpr (anyWritable) {
      (writeBack<A>(args[I], params[I], std::get<I>(values), std::get<I>(before)), ...);
    }
  };
  Variant result;
  try {
    if constexpr (std::is_void_v<R>) {
      (object.*M)(std::get<I>(values)...);
    } else {
      result = Marshal<Stored<R>>::to((object.*M)(std::get<I>(values)...));
    }
  } catch (...) {
    writeBackAll();  // work already done stays done
    throw;
  }
  writeBackAll();
  return result;
}

template <auto M, typename F>
struct Call;
template <auto M, typename C, typename R, typename... A>
struct Call<M, R (C::*)(A...)> {
  static Variant run(void* object, std::span<Variant> args, std::span<const com::ParamDesc> params) {
    static_assert(((!std::is_rvalue_reference_v<A>) && ...), "parameters are values or lvalue references");
    return callWith<M, C, R, A...>(*static_cast<C*>(object), args, params,
                                   std::index_sequence_for<A...>{});
  }
};
template <auto M, typename C, typename R, typename... A>
struct Call<M, R (C::*)(A...) const> : Call<M, R (C::*)(A...)> {};
template <auto M, typename C, typename R, typename... A>
struct Call<M, R (C::*)(A...) noexcept> : Call<M, R (C::*)(A...)> {};
template <auto M, typename C, typename R, typename... A>
struct Call<M, R (C::*)(A...) const noexcept> : Call<M, R (C::*)(A...)> {};

template <auto M>
Variant invokeMember(void* object, std::span<Variant> args, std::span<const com::ParamDesc> params) {
  return Call<M, decltype(M)>::run(object, args, params);
}

template <typename F>
struct FieldTraits;
template <typename C, typename T>
struct FieldTraits<T C::*> {
  using Class = C;
  using Type = T;
};

template <auto F>
Variant getField(void* object, std::span<Variant>, std::span<const com::ParamDesc>) {
  using Traits = FieldTraits<decltype(F)>;
  return Marshal<typename Traits::Type>::to(static_cast<typename Traits::Class*>(object)->*F);
}

template <auto F>
Variant putField(void* object, std::span<Variant> args, std::span<const com::ParamDesc>) {
  using Traits = FieldTraits<decltype(F)>;
  static_cast<typename Traits::Class*>(object)->*F = Marshal<typename Traits::Type>::from(args[0]);
  return {};
}

template <typename T>
void readBack(const Variant& value, T& target) {
  if constexpr (!std::is_const_v<T>) {
    try {
      target = Marshal<std::remove_cv_t<T>>::from(value);
    } catch (const AutomationError&) {  // NOLINT(bugprone-empty-catch): deliberately quiet
      // A sink that leaves a value of the wrong kind does not disturb the class.
    }
  }
}

template <auto M, typename... P>
MemberBinding member(std::string_view name, DispId id, com::InvokeKind kind, P... params) {
  using Traits = MemberTraits<decltype(M)>;
  static_assert(sizeof...(P) == Traits::arity, "one Param per C++ parameter");
  const std::array<Param, sizeof...(P)> declared{params...};
  MemberBinding binding{name, id, kind, {}, resultType<typename Traits::Result>(), &invokeMember<M>, {}, {}};
  for (std::size_t i = 0; i < declared.size(); ++i) {
    binding.params.push_back({declared[i].name, Traits::paramTypes[i], declared[i].passing});
    binding.paramDocs.push_back(declared[i].doc);
  }
  return binding;
}

}  // namespace detail

template <typename... A>
void EventRaiser::raise(DispId id, A&... args) {
  std::array<Variant, sizeof...(A)> values{Marshal<std::remove_cv_t<A>>::to(args)...};
  fire(id, values);
  std::size_t index = 0;
  (detail::readBack(values[index++], args), ...);
}

// Builds the binding of class C. Interface names follow the class: "_C" and, with events, "__C".
template <typename C>
class ClassBuilder {
 public:
  ClassBuilder(std::string_view name, const ClassIds& ids) : eventInterface_(ids.eventInterface) {
    binding_.name = std::string(name);
    binding_.clsid = ids.clsid;
    binding_.defaultInterface.name = "_" + binding_.name;
    binding_.defaultInterface.iid = ids.defaultInterface;
    binding_.create = [] { return Instance(new C(), [](void* object) { delete static_cast<C*>(object); }); };
  }

  // A method: one Param per C++ parameter, in order.
  template <auto M, typename... P>
  ClassBuilder& method(std::string_view name, DispId id, P... params) {
    static_assert(std::is_same_v<typename detail::MemberTraits<decltype(M)>::Class, C>);
    return add(detail::member<M>(name, id, com::kInvokeMethod, params...));
  }
  // A property read through a member function without parameters.
  template <auto M>
  ClassBuilder& propertyGet(std::string_view name, DispId id) {
    return add(detail::member<M>(name, id, com::kInvokePropertyGet));
  }
  // A property write through a member function taking the new value.
  template <auto M>
  ClassBuilder& propertyPut(std::string_view name, DispId id, Param value = byVal("value")) {
    return add(detail::member<M>(name, id, com::kInvokePropertyPut, value));
  }
  // A property read and written directly in a data member.
  template <auto F>
  ClassBuilder& property(std::string_view name, DispId id, Param value = byVal("value")) {
    using Type = typename detail::FieldTraits<decltype(F)>::Type;
    add({name, id, com::kInvokePropertyGet, {}, Marshal<Type>::type, &detail::getField<F>, {}, {}});
    return add({name, id, com::kInvokePropertyPut, {{value.name, Marshal<Type>::type, value.passing}},
                com::ValueType::None, &detail::putField<F>, {value.doc}, {}});
  }

  // What the class is for (ClassBinding::summary).
  ClassBuilder& about(std::string_view summary) {
    binding_.summary = summary;
    return *this;
  }
  // Documents the member or event declared last; a property's read and write, declared one
  // after the other, share it.
  ClassBuilder& doc(const MemberDoc& doc) {
    std::vector<MemberBinding>& members = documentingEvents_ ? engaged(binding_.events).interface.members
                                                             : binding_.defaultInterface.members;
    for (auto member = members.rbegin(); member != members.rend(); ++member) {
      if (member != members.rbegin() && (member->name != members.back().name || !member->doc.summary.empty())) {
        break;
      }
      member->doc = doc;
    }
    return *this;
  }

  // Declares the event interface: C reports events to a Callback it is given through
  // `setEvents` (null: no handler). Relay implements Callback by raising each event through the
  // EventRaiser it is constructed with; declare each event with event() afterwards.
  template <typename Callback, typename Relay>
  ClassBuilder& events(void (C::*setEvents)(Callback*)) {
    static_assert(std::is_base_of_v<Callback, Relay>, "the relay implements the callback interface");
    InterfaceBinding interface{"__" + binding_.name, engaged(eventInterface_), com::TypeKind::DispatchOnly, {}};
    binding_.events.emplace(EventBinding{
        std::move(interface), std::type_index(typeid(Callback)),
        [setEvents](void* object, EventRaiser& raiser) -> std::shared_ptr<void> {
          auto relay = std::make_shared<Relay>(raiser);
          (static_cast<C*>(object)->*setEvents)(relay.get());
          return relay;
        }});
    return *this;
  }
  // An event: E is the Callback's member function that receives it.
  template <auto E, typename... P>
  ClassBuilder& event(std::string_view name, DispId id, P... params) {
    engaged(binding_.events).interface.members.push_back(
        detail::member<E>(name, id, com::kInvokeMethod, params...));
    documentingEvents_ = true;
    return *this;
  }

  ClassBinding build() const { return binding_; }

 private:
  ClassBuilder& add(MemberBinding member) {
    binding_.defaultInterface.members.push_back(std::move(member));
    documentingEvents_ = false;
    return *this;
  }

  ClassBinding binding_;
  bool documentingEvents_ = false;
  std::optional<com::Guid> eventInterface_;
};

}  // namespace varnok::frame
