// RegistrationSource: the files that carry the library's registration outside the library itself,
// written from frame/RegistrationEntries.h by tools/registration_source:
//  - an installer's registry rows: a WiX include of RegistryValue elements for one registry view,
//    the library's file and folder given as WiX formatted strings;
//  - a listing of the same entries in the registry editor's export format, for comparisons;
//  - the library's assembly manifest (embedded in varnok.dll as RT_MANIFEST resource 1): its type
//    library, one comClass per class, one comInterfaceExternalProxyStub per interface, for
//    registration-free use;
//  - a sample application manifest that names the library's assembly.
#pragma once

#include <string>
#include <string_view>

#include "frame/RegistrationEntries.h"

namespace varnok::frame {

// The type library's platform key for a Windows processor architecture ("x86" → "win32",
// "amd64" → "win64"). Throws std::invalid_argument for any other.
std::string typeLibraryPlatform(std::string_view architecture);

// The four-part assembly version of a project version ("1.1" → "1.1.0.0"). Throws
// std::invalid_argument unless it is one to four numbers from 0 to 65535 separated by dots.
std::string assemblyVersion(std::string_view projectVersion);

// A WiX <Include> with one RegistryValue (Root HKCR) per entry, each with the Id
// `idPrefix` followed by its number.
std::string wixInclude(const LibraryPlacement& placement, std::string_view idPrefix);

// The entries in the registry editor's export format ("Windows Registry Editor Version 5.00"),
// below `root` ("HKEY_CLASSES_ROOT").
std::string registryListing(const LibraryPlacement& placement, std::string_view root);

// The assembly manifest of the library for `architecture` ("x86", "amd64") and project `version`.
std::string assemblyManifest(std::string_view architecture, std::string_view version);

// A sample application manifest with a dependency on the library's assembly of `version`, for
// processes of `architecture` ("x86", "amd64", or "*" for the process's own).
std::string applicationManifest(std::string_view architecture, std::string_view version);

}  // namespace varnok::frame
