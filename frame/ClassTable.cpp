/*
 * Builds the class table from the list header and searches it by name or class identifier; members
 * are searched within one binding. The list is included twice, first to declare each binding
 * function, then to take the address of what it returns. Name lookups share sameName and its
 * letter-case rule.
 */
#include "frame/ClassTable.h"

#include <vector>

#ifndef VARNOK_VERSION
#error "the build defines VARNOK_VERSION from the VERSION file"
#endif

namespace varnok::frame {

std::string_view libraryVersion() { return VARNOK_VERSION; }

#define VARNOK_CLASS(name) const ClassBinding& name##Binding();
#include "frame/ClassList.h"
#undef VARNOK_CLASS

namespace {

char16_t foldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

}  // namespace

std::span<const ClassBinding* const> classTable() {
  // Filled on the first call and never changed afterwards, so the returned span stays valid.
  static const std::vector<const ClassBinding*> table = {
#define VARNOK_CLASS(name) &name##Binding(),
#include "frame/ClassList.h"
#undef VARNOK_CLASS
  };
  return table;
}

bool sameName(std::u16string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The cast stops a signed char from sign-extending: byte 0xE9 must compare as 0x00E9, not
    // 0xFFE9.
    if (foldAscii(a[i]) != foldAscii(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (foldAscii(static_cast<unsigned char>(a[i])) != foldAscii(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

const ClassBinding* findClass(std::string_view name) {
  constexpr std::string_view kPrefix = "varnok.";
  for (const ClassBinding* binding : classTable()) {
    if (sameName(name, binding->name)) return binding;
    // "VARNOK.des" splits into the seven-character prefix and "des", which matches DES.
    if (name.size() > kPrefix.size() && sameName(name.substr(0, kPrefix.size()), kPrefix) &&
        sameName(name.substr(kPrefix.size()), binding->name)) {
      return binding;
    }
  }
  return nullptr;
}

const ClassBinding* findClass(const com::Guid& clsid) {
  for (const ClassBinding* binding : classTable()) {
    if (binding->clsid == clsid) return binding;
  }
  return nullptr;
}

const MemberBinding* InterfaceBinding::find(DispId id, std::uint16_t callKind) const {
  for (const MemberBinding& member : members) {
    // The id alone is not enough, since a property's get and put can share it; callKind may carry
    // several bits.
    if (member.id == id && (member.kind & callKind) != 0) return &member;
  }
  return nullptr;
}

std::optional<DispId> InterfaceBinding::idOf(std::u16string_view memberName) const {
  for (const MemberBinding& member : members) {
    if (sameName(memberName, member.name)) return member.id;
  }
  return std::nullopt;
}

}  // namespace varnok::frame
