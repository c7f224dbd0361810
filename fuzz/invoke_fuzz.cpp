// Late-bound calls with whatever a host might pass: random member ids (known and unknown), call
// kinds, argument counts and variants of every type in every position. Every call must answer
// with one of Invoke's documented results, and an error raised by a member must carry a number
// and a description; nothing may crash or leak.
//
// Members that reach the network or write files at a path taken from the arguments are left out:
// random input must not send requests or create files around the machine.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "frame/ClassTable.h"
#include "frame/Objects.h"
#include "platform/Com.h"

using varnok::Variant;
using varnok::fuzz::require;
namespace com = varnok::com;

namespace {

constexpr std::array<std::string_view, 4> kFuzzedClasses = {"Base64", "DES", "UTF8", "HttpRequest"};
constexpr std::array<std::string_view, 2> kUnsafeMembers = {"PostInfo", "DownFile"};

bool unsafe(const varnok::frame::ClassBinding& binding, com::DispId id) {
  for (const varnok::frame::MemberBinding& member : binding.defaultInterface.members) {
    if (member.id != id) continue;
    for (std::string_view name : kUnsafeMembers) {
      if (member.name == name) return true;
    }
  }
  return false;
}

double anyDouble(FuzzedDataProvider& input) {
  switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0: return std::nan("");
    case 1: return input.ConsumeBool() ? INFINITY : -INFINITY;
    case 2: return static_cast<double>(input.ConsumeIntegral<std::int64_t>());
    default: return input.ConsumeFloatingPoint<double>();
  }
}

Variant anyVariant(FuzzedDataProvider& input) {
  switch (input.ConsumeIntegralInRange(0, 11)) {
    case 0: return Variant();
    case 1: return varnok::NullValue{};
    case 2: return input.ConsumeIntegral<std::int16_t>();
    case 3: return input.ConsumeIntegral<std::int32_t>();
    case 4: return input.ConsumeBool();
    case 5: return anyDouble(input);
    case 6: return varnok::Date{anyDouble(input)};
    case 7: return varnok::ByteArray();
    case 8: return varnok::ByteArray(input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange(0, 40)));
    case 9: return varnok::ObjectRef();
    case 10:
      return varnok::ObjectRef(std::make_shared<varnok::ErrorObject>(
          input.ConsumeIntegral<std::int32_t>(), varnok::fuzz::unitPerByte(input.ConsumeBytes<std::uint8_t>(8))));
    default: {
      const std::string text = input.ConsumeRandomLengthString(40);
      return input.ConsumeBool() ? varnok::Text::fromUtf8(text)
                                 : varnok::Text::fromStorage({reinterpret_cast<const std::uint8_t*>(text.data()),
                                                              text.size()});
    }
  }
}

// Connects a sink that writes a random variant into every event argument.
std::pair<com::Ref<com::ConnectionPoint>, std::uint32_t> connectMeddlingSink(
    com::Dispatch& object, const varnok::frame::ClassBinding& binding, FuzzedDataProvider& input) {
  auto container = com::Ref<com::Dispatch>(&object).query<com::ConnectionPointContainer>();
  com::Ref<com::ConnectionPoint> point;
  if (!binding.events || !container ||
      com::failed(container->FindConnectionPoint(binding.events->interface.iid, point.put()))) {
    return {};
  }
  com::Ref<com::Dispatch> sink = varnok::frame::makeDispatchSink([&input](com::DispId, std::span<Variant> args) {
    for (Variant& arg : args) {
      if (input.ConsumeBool()) arg = anyVariant(input);
    }
  });
  std::uint32_t cookie = 0;
  require(com::succeeded(point->Advise(sink.get(), &cookie)), "a dispatch sink connects");
  return {point, cookie};
}

com::DispId anyMemberId(const varnok::frame::ClassBinding& binding, FuzzedDataProvider& input) {
  const auto& members = binding.defaultInterface.members;
  if (members.empty() || input.ConsumeBool()) return input.ConsumeIntegral<com::DispId>();
  return members[input.ConsumeIntegralInRange<std::size_t>(0, members.size() - 1)].id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const varnok::frame::ClassBinding* binding = varnok::frame::findClass(input.PickValueInArray(kFuzzedClasses));
  if (binding == nullptr) return 0;
  com::Ref<com::Dispatch> object = varnok::frame::createObject(*binding);
  auto [point, cookie] = connectMeddlingSink(*object, *binding, input);

  // Several calls on one object: a failed call must leave it usable for the next.
  for (int call = input.ConsumeIntegralInRange(1, 4); call > 0 && input.remaining_bytes() > 0; --call) {
    const com::DispId id = anyMemberId(*binding, input);
    if (unsafe(*binding, id)) break;
    const auto kind = input.ConsumeIntegral<std::uint16_t>();
    std::vector<Variant> args(input.ConsumeIntegralInRange(0, 5));
    for (Variant& arg : args) arg = anyVariant(input);

    Variant result;
    com::ExceptionInfo exception;
    std::uint32_t argError = 0;
    const com::HResult status = object->Invoke(id, kind, args, &result, &exception, &argError);
    require(status == com::kOk || status == com::kMemberNotFound || status == com::kBadParamCount ||
                status == com::kException,
            "Invoke answers with one of its documented results");
    if (status == com::kException) {
      require(exception.number < 0 && !exception.description.empty(), "a raised error has a number and a text");
    }
  }
  if (point) point->Unadvise(cookie);
  return 0;
}
