/*
 * Turns the class table into the list of registry values that register the library, and into the
 * steps that remove them again. Both directions build their keys with the same small helpers, so a
 * change to a key's form reaches registration and removal together. Nothing here touches a
 * registry: callers receive plain data and apply it in the order given.
 */
#include "frame/RegistrationEntries.h"

#include "frame/ClassTable.h"

namespace varnok::frame {
namespace {

std::string typeLibraryKey() { return "TypeLib\\" + ids::kTypeLibrary.toString(); }
std::string typeLibraryVersionKey() { return typeLibraryKey() + "\\" + typeLibraryVersion(); }
std::string classKey(const ClassBinding& binding) { return "CLSID\\" + binding.clsid.toString(); }
std::string interfaceKey(const InterfaceBinding& interface) { return "Interface\\" + interface.iid.toString(); }

void addTypeLibrary(std::vector<RegistryEntry>& entries, const LibraryPlacement& placement) {
  const std::string key = typeLibraryVersionKey();
  entries.push_back({key, "", std::string(kTypeLibraryName)});
  entries.push_back({key + "\\0\\" + placement.platform, "", placement.file});
  entries.push_back({key + "\\FLAGS", "", "0"});
  entries.push_back({key + "\\HELPDIR", "", placement.directory});
}

void addClass(std::vector<RegistryEntry>& entries, const ClassBinding& binding, const LibraryPlacement& placement) {
  const std::string key = classKey(binding);
  const std::string progId = binding.progId();
  const std::string typeLibrary = ids::kTypeLibrary.toString();
  // This class part adds nine values and each interface five. A class without events therefore
  // contributes 14 entries and one with events 19, after the four of the type library.
  entries.push_back({key, "", progId});
  entries.push_back({key + "\\InprocServer32", "", placement.file});
  entries.push_back({key + "\\InprocServer32", "ThreadingModel", std::string(kThreadingModel)});
  entries.push_back({key + "\\ProgID", "", progId});
  entries.push_back({key + "\\VersionIndependentProgID", "", progId});
  entries.push_back({key + "\\TypeLib", "", typeLibrary});
  entries.push_back({key + "\\VERSION", "", typeLibraryVersion()});
  entries.push_back({progId, "", progId});
  // Leads from the programmatic identifier back to the class, the opposite direction of the ProgID
  // value above.
  entries.push_back({progId + "\\CLSID", "", binding.clsid.toString()});
}

void addInterface(std::vector<RegistryEntry>& entries, const InterfaceBinding& interface) {
  const std::string key = interfaceKey(interface);
  const std::string marshaller(proxyStubOf(interface));
  entries.push_back({key, "", interface.name});
  entries.push_back({key + "\\ProxyStubClsid", "", marshaller});
  entries.push_back({key + "\\ProxyStubClsid32", "", marshaller});
  entries.push_back({key + "\\TypeLib", "", ids::kTypeLibrary.toString()});
  entries.push_back({key + "\\TypeLib", "Version", typeLibraryVersion()});
}

// The pointers refer into `binding` and are valid only as long as it is. Registration, removal and
// libraryInterfaces all use this function, so they cover the same interfaces.
std::vector<const InterfaceBinding*> interfacesOf(const ClassBinding& binding) {
  std::vector<const InterfaceBinding*> interfaces{&binding.defaultInterface};
  if (binding.events) interfaces.push_back(&binding.events->interface);
  return interfaces;
}

}  // namespace

std::vector<const InterfaceBinding*> libraryInterfaces() {
  std::vector<const InterfaceBinding*> interfaces;
  for (const ClassBinding* binding : classTable()) {
    for (const InterfaceBinding* interface : interfacesOf(*binding)) interfaces.push_back(interface);
  }
  return interfaces;
}

std::string typeLibraryVersion() {
  return std::to_string(kTypeLibraryMajor) + "." + std::to_string(kTypeLibraryMinor);
}

std::string_view proxyStubOf(const InterfaceBinding& interface) {
  return interface.kind == com::TypeKind::Dual ? kTypeLibraryMarshaller : kDispatchMarshaller;
}

std::vector<RegistryEntry> registrationEntries(const LibraryPlacement& placement) {
  std::vector<RegistryEntry> entries;
  addTypeLibrary(entries, placement);
  for (const ClassBinding* binding : classTable()) {
    addClass(entries, *binding, placement);
    for (const InterfaceBinding* interface : interfacesOf(*binding)) addInterface(entries, *interface);
  }
  return entries;
}

std::vector<RemovalStep> unregistrationSteps(std::string_view platform) {
  std::vector<RemovalStep> steps;
  for (const ClassBinding* binding : classTable()) {
    // An empty second field makes the removal unconditional. Removing the class key takes
    // InprocServer32, ProgID and its other subkeys along, so they need no steps of their own.
    steps.push_back({classKey(*binding), ""});
    steps.push_back({binding->progId(), ""});
    for (const InterfaceBinding* interface : interfacesOf(*binding)) steps.push_back({interfaceKey(*interface), ""});
  }
  const std::string versionKey = typeLibraryVersionKey();
  // The last three steps go from the inside out, and each condition depends on the removal before
  // it. If linux and win64 are both registered, removing linux leaves win64 below the 0 key, so
  // the version key stays, and with it the library key. If linux was alone, nothing is left below
  // 0, so the version key goes; the library key follows unless another version remains below it.
  steps.push_back({versionKey + "\\0\\" + std::string(platform), ""});
  steps.push_back({versionKey, versionKey + "\\0"});
  steps.push_back({typeLibraryKey(), typeLibraryKey()});
  return steps;
}

}  // namespace varnok::frame
