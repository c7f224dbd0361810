// CreateObject: the platform's creation of an automation object by programmatic identifier.
#pragma once

#include <string_view>

#include "platform/Api.h"
#include "platform/Com.h"

namespace varnok {

// A new object of the class registered under `progId` (any letter case) in the registry
// (platform/Registry.h): the identifier leads to the class identifier, that to the in-process
// server's library file, which is loaded (and stays loaded) and asked through its exported
// DllGetClassObject for the class factory, which creates the object.
// Raises "ActiveX component can't create object" (429) when any step fails: the identifier or the
// class is not registered, the library cannot be loaded or exports no DllGetClassObject, or the
// factory refuses.
VARNOK_API com::Ref<com::Dispatch> CreateObject(std::string_view progId);

}  // namespace varnok
