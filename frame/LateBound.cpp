/*
 * Calls an automation object's members by name: idOf turns the name into a dispatch id, invoke
 * makes the call, and call and put join the two with the fitting kind. A failed result from either
 * step goes through dispatchError and is thrown; describe instead answers failure with nullopt.
 */
#include "frame/LateBound.h"

#include "platform/AutomationError.h"

namespace varnok::frame {
namespace {

// Only kException reads the exception record, which keeps the member's own number and source.
// Other failures carry `source`, and a code without a case stays the error number.
AutomationError dispatchError(com::HResult result, const com::ExceptionInfo& exception,
                              const std::string& source) {
  std::int32_t number = result;
  switch (result) {
    case com::kException:
      return AutomationError(exception.number, exception.description, exception.source);
    case com::kUnknownName:
    case com::kMemberNotFound: number = PlatformError::kObjectDoesNotSupport; break;
    case com::kBadParamCount: number = PlatformError::kWrongArgumentCount; break;
    default: break;
  }
  return AutomationError(number, PlatformError::description(number), source);
}

}  // namespace

LateBoundObject::LateBoundObject(com::Ref<com::Dispatch> object, std::string source)
    : object_(std::move(object)), source_(std::move(source)) {}

com::DispId LateBoundObject::idOf(std::string_view name) const {
  const std::u16string wide = Text::fromUtf8(name).units();
  const std::u16string_view names[] = {wide};
  com::DispId id = com::kUnknownDispId;
  const com::HResult result = object_->GetIDsOfNames(names, &id);
  if (com::failed(result)) throw dispatchError(result, {}, source_);
  return id;
}

std::optional<com::FuncDesc> LateBoundObject::describe(com::DispId id, std::uint16_t kind) const {
  com::Ref<com::TypeInfo> info;
  com::TypeAttr attr;
  if (com::failed(object_->GetTypeInfo(0, info.put())) || com::failed(info->GetTypeAttr(&attr))) {
    return std::nullopt;
  }
  for (std::uint32_t i = 0; i < attr.functionCount; ++i) {
    com::FuncDesc desc;
    // Entries can share an id, so at least one kind bit must match too.
    if (com::succeeded(info->GetFuncDesc(i, &desc)) && desc.id == id && (desc.kind & kind) != 0) {
      return desc;
    }
  }
  return std::nullopt;
}

Variant LateBoundObject::invoke(com::DispId id, std::uint16_t kind, std::span<Variant> args) {
  Variant result;
  com::ExceptionInfo exception;
  std::uint32_t argError = 0;
  // args views the caller's own storage, so changes to by-reference arguments show there
  // afterwards.
  const com::HResult hr = object_->Invoke(id, kind, args, &result, &exception, &argError);
  if (com::failed(hr)) throw dispatchError(hr, exception, source_);
  return result;
}

Variant LateBoundObject::call(std::string_view name, std::span<Variant> args) {
  // A name does not tell a method from a property, so both kinds are offered together.
  return invoke(idOf(name), com::kInvokeMethod | com::kInvokePropertyGet, args);
}

void LateBoundObject::put(std::string_view name, Variant value) {
  invoke(idOf(name), com::kInvokePropertyPut, std::span<Variant>(&value, 1));
}

}  // namespace varnok::frame
