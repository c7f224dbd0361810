// TypeLibrarySource: the interface definition (IDL) and the resource script of the Windows
// library, written from the class table so that the type library can never disagree with the
// bindings that serve the calls.
//
// The IDL declares library "varnok" 2.0 with, for every class, its dual default interface
// ("_<Class>": hidden, non-extensible, automation-compatible) holding the members in slot order
// with their dispatch identifiers, the event interface ("__<Class>", dispatch-only) where the class
// has one, and the creatable class with the event interface as its default source.
//
// Types in the table form: text BSTR, 16-bit integer short, 32-bit integer long, Boolean
// VARIANT_BOOL, double, date DATE, byte array SAFEARRAY(unsigned char), variant VARIANT, error
// object IDispatch*. By-reference parameters are [in, out] pointers; a result is a final
// [out, retval] pointer.
//
// The resource script embeds the compiled type library as TYPELIB resource 1, the assembly manifest
// as RT_MANIFEST resource 1 (registration-free use), and carries the
// version resource: file and product version, one string table for language 0x0804 in code
// page 1200 with InternalName, ProductName, OriginalFilename and the self-registration mark.
#pragma once

#include <string>
#include <string_view>

#include "platform/Com.h"

namespace varnok::frame {

// Whether a parameter of `type` passed this way travels in one pointer-sized slot of the table
// form (every by-reference parameter and by-value text, integers, Booleans and objects). The
// Windows library serves only members whose parameters all do.
bool fitsPointerSlot(com::ValueType type, com::Passing passing);

// The IDL of the whole library. Throws std::logic_error when a bound member has a parameter
// that does not fit a pointer slot.
std::string interfaceDefinition();

// The resource script; `typeLibraryFile` is the compiled type library it embeds, `manifestFile`
// the library's assembly manifest (tools/registration_source).
std::string resourceScript(std::string_view typeLibraryFile, std::string_view manifestFile);

}  // namespace varnok::frame
