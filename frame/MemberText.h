// MemberText: a member's documentation (MemberDoc) as plain text, for "varnok describe CLASS
// MEMBER" and the Python module's docstrings, and the pieces the other forms of the reference
// share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "frame/Binding.h"
#include "platform/Api.h"

namespace varnok::frame {

// The members a reader sees: a property's read and write, which the interface lists as two
// members of one name, count once (the write, which carries the parameter, follows the read).
struct DocumentedMember {
  const MemberBinding* read = nullptr;   // the property read, or the method or event
  const MemberBinding* write = nullptr;  // the property write, if any
  const MemberBinding& main() const { return read != nullptr ? *read : *write; }
  const MemberDoc& doc() const { return main().doc; }
};
VARNOK_API std::vector<DocumentedMember> documentedMembers(const InterfaceBinding& interface);

// "decodeBase64Byte(str2decode) -> byte array", "iniFileName: text (property, read and write)",
// "Progress(Percent) (event)".
VARNOK_API std::string memberSignature(const DocumentedMember& member, bool isEvent);

// A dispatch identifier as the descriptions show it: "0x60030001".
VARNOK_API std::string dispatchIdText(com::DispId id);

// "Method, dispatch id 0x60030001", "Property, dispatch id 0x40030001".
VARNOK_API std::string memberKindLine(const DocumentedMember& member, bool isEvent);

// The documentation below the signature: summary, details, each parameter, result, errors and
// the example, wrapped to `width` columns.
VARNOK_API std::string memberNotes(const DocumentedMember& member, std::size_t width);

// `text` broken into lines of at most `width` columns at spaces, each line starting with `indent`.
VARNOK_API std::string wrapped(std::string_view text, std::size_t width, std::string_view indent = {});

}  // namespace varnok::frame
