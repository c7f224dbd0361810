// LateBoundObject: calls an automation object's members by name, as a scripting host does.
//
// Every failure arrives as an AutomationError with the number script hosts show:
//  - a name the object does not know, or a member that cannot be called the asked way:
//    0x800A01B6 (438) "Object doesn't support this property or method";
//  - a wrong number of arguments: 0x800A01C2 (450) "Wrong number of arguments or invalid
//    property assignment";
//  - an error the member raised (argument conversions included): its own number, description
//    and source.
// Dispatch errors carry the source the object was created under ("varnok.Base64").
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/Api.h"
#include "platform/Com.h"
#include "platform/Variant.h"

namespace varnok::frame {

class VARNOK_API LateBoundObject {
 public:
  LateBoundObject(com::Ref<com::Dispatch> object, std::string source);

  // The dispatch id of member `name`, in any letter case; raises 438 when there is none.
  com::DispId idOf(std::string_view name) const;
  // The declaration of member `id` answering `kind`, from the object's type information;
  // nullopt when the object describes no such member.
  std::optional<com::FuncDesc> describe(com::DispId id, std::uint16_t kind) const;

  // Calls method `name`, or reads property `name`, with `args` in order; by-reference arguments
  // come back changed when the member changed them.
  Variant call(std::string_view name, std::span<Variant> args);
  Variant invoke(com::DispId id, std::uint16_t kind, std::span<Variant> args);
  // Writes property `name`.
  void put(std::string_view name, Variant value);

  com::Dispatch& object() const { return *object_; }
  const std::string& source() const { return source_; }

 private:
  com::Ref<com::Dispatch> object_;
  std::string source_;
};

}  // namespace varnok::frame
