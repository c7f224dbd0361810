// Server: what the Windows library's entry points share: its own module and the type library
// embedded in it.
#pragma once

#include "frame/win/WindowsApi.h"

#include <string>

#include "platform/Com.h"

namespace varnok::frame::win {

// The library's own module and its full path.
HMODULE module();
std::wstring modulePath();

// The type library embedded in the module as TYPELIB resource 1, loaded once; a new reference
// for the caller, or null when it cannot be loaded.
ITypeLib* embeddedTypeLibrary();

GUID toGuid(const com::Guid& guid);
com::Guid fromGuid(const GUID& guid);

}  // namespace varnok::frame::win
