// RegistrationEntries: every registry entry that registers the library, derived from the class
// table. Both DllRegisterServer forms (frame/Registration.cpp, frame/win/Registration.cpp), the
// Windows DllInstall and the build-time writer of installer rows and manifests
// (tools/registration_source) read this one description, so no identifier is written down twice.
//
// Keys are relative to the classes root (HKEY_CLASSES_ROOT, HKEY_CURRENT_USER\Software\Classes, or
// the Linux platform layer's store):
//   CLSID\{clsid}                        @ = varnok.<Class>
//     InprocServer32                     @ = the library's file, ThreadingModel = Apartment
//     ProgID, VersionIndependentProgID   @ = varnok.<Class> (the identifier has no version)
//     TypeLib                            @ = {libid}
//     VERSION                            @ = 2.0
//   varnok.<Class>                       @ = varnok.<Class>
//     CLSID                              @ = {clsid}
//   TypeLib\{libid}\2.0                  @ = varnok
//     0\<platform>                       @ = the library's file (win32, win64 or linux)
//     FLAGS                              @ = 0
//     HELPDIR                            @ = the library's folder
//   Interface\{iid}                      @ = the interface's name
//     ProxyStubClsid, ProxyStubClsid32   @ = the automation marshaller: through the type library
//                                            for a dual interface, the dispatch marshaller for a
//                                            dispatch-only one
//     TypeLib                            @ = {libid}, Version = 2.0
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "frame/Binding.h"

namespace varnok::frame {

// The platform's marshallers.
inline constexpr std::string_view kTypeLibraryMarshaller = "{00020424-0000-0000-C000-000000000046}";
inline constexpr std::string_view kDispatchMarshaller = "{00020420-0000-0000-C000-000000000046}";
inline constexpr std::string_view kDispatchInterface = "{00020400-0000-0000-C000-000000000046}";
inline constexpr std::string_view kThreadingModel = "Apartment";

// Where the library is, as the consumer names it: real paths for self-registration, or an
// installer's formatted strings ("[#varnok_dll_x64]").
struct LibraryPlacement {
  std::string file;       // the server and the type library's file
  std::string directory;  // the type library's HELPDIR
  std::string platform;   // the type library's platform key: "win32", "win64" or "linux"
};

struct RegistryEntry {
  std::string key;    // below the classes root
  std::string name;   // "" for the key's default value
  std::string value;  // a text
};

// One step of unregistration: `key` is removed with every key below it, unless `keepIfBelow` is
// set and names a key that still has a key below it (another platform's type-library file).
struct RemovalStep {
  std::string key;
  std::string keepIfBelow;
};

// Every interface of the library, in class-table order: each class's default interface, then its
// event interface.
std::vector<const InterfaceBinding*> libraryInterfaces();

// "2.0".
std::string typeLibraryVersion();
// The marshaller that carries calls of `interface` between apartments.
std::string_view proxyStubOf(const InterfaceBinding& interface);

// Every value registration writes, in a fixed order: the type library, then each class with its
// programmatic identifier and interfaces.
std::vector<RegistryEntry> registrationEntries(const LibraryPlacement& placement);

// The steps that remove what registrationEntries(placement) wrote: each class, its identifier,
// its interfaces, and this platform's file of the type library; the type library's version and
// its key only when no other platform's file is left in them.
std::vector<RemovalStep> unregistrationSteps(std::string_view platform);

}  // namespace varnok::frame
