// DllRegisterServer and DllUnregisterServer: the library's entries in the platform's registry,
// derived from the class table.
#include <filesystem>
#include <stdexcept>
#include <string>

#include "frame/ClassTable.h"
#include "frame/Exports.h"
#include "platform/AutomationError.h"
#include "platform/ModuleFile.h"
#include "platform/Registry.h"

namespace varnok::frame {
namespace {

// The platform's marshallers: dual interfaces through the type library, dispatch-only ones
// through the dispatch marshaller.
constexpr std::string_view kTypeLibraryMarshaller = "{00020424-0000-0000-C000-000000000046}";
constexpr std::string_view kDispatchMarshaller = "{00020420-0000-0000-C000-000000000046}";

std::string versionText() {
  return std::to_string(kTypeLibraryMajor) + "." + std::to_string(kTypeLibraryMinor);
}
std::string typeLibraryKey() { return "TypeLib\\" + ids::kTypeLibrary.toString(); }
std::string classKey(const ClassBinding& binding) { return "CLSID\\" + binding.clsid.toString(); }
std::string interfaceKey(const InterfaceBinding& interface) { return "Interface\\" + interface.iid.toString(); }

void registerTypeLibrary(Registry::Keys& keys, const std::string& libraryFile) {
  const std::string key = typeLibraryKey() + "\\" + versionText();
  keys.setValue(key, "", kTypeLibraryName);
  keys.setValue(key + "\\0\\linux", "", libraryFile);
  keys.setValue(key + "\\FLAGS", "", "0");
  keys.setValue(key + "\\HELPDIR", "", std::filesystem::path(libraryFile).parent_path().string());
}

void registerInterface(Registry::Keys& keys, const InterfaceBinding& interface) {
  const std::string key = interfaceKey(interface);
  keys.setValue(key, "", interface.name);
  keys.setValue(key + "\\ProxyStubClsid32", "",
                interface.kind == com::TypeKind::Dual ? kTypeLibraryMarshaller : kDispatchMarshaller);
  keys.setValue(key + "\\TypeLib", "", ids::kTypeLibrary.toString());
  keys.setValue(key + "\\TypeLib", "Version", versionText());
}

void registerClass(Registry::Keys& keys, const ClassBinding& binding, const std::string& libraryFile) {
  const std::string key = classKey(binding);
  const std::string progId = binding.progId();
  keys.setValue(key, "", progId);
  keys.setValue(key + "\\InprocServer32", "", libraryFile);
  keys.setValue(key + "\\InprocServer32", "ThreadingModel", "Apartment");
  keys.setValue(key + "\\ProgID", "", progId);
  keys.setValue(key + "\\TypeLib", "", ids::kTypeLibrary.toString());
  keys.setValue(key + "\\VERSION", "", versionText());
  keys.setValue(progId, "", progId);
  keys.setValue(progId + "\\CLSID", "", binding.clsid.toString());
  registerInterface(keys, binding.defaultInterface);
  if (binding.events) registerInterface(keys, binding.events->interface);
}

void unregisterAll(Registry::Keys& keys) {
  keys.removeTree(typeLibraryKey());
  for (const ClassBinding* binding : classTable()) {
    keys.removeTree(classKey(*binding));
    keys.removeTree(binding->progId());
    keys.removeTree(interfaceKey(binding->defaultInterface));
    if (binding->events) keys.removeTree(interfaceKey(binding->events->interface));
  }
}

com::HResult updateRegistry(const std::function<void(Registry::Keys&)>& change) {
  try {
    Registry::update(change);
    return com::kOk;
  } catch (const AutomationError&) {
    return com::kSelfRegClass;
  } catch (const std::exception&) {
    return com::kSelfRegClass;
  }
}

}  // namespace
}  // namespace varnok::frame

varnok::com::HResult DllRegisterServer() {
  using namespace varnok::frame;
  const std::string libraryFile = varnok::ModuleFile::path();
  if (libraryFile.empty()) return varnok::com::kSelfRegClass;
  return updateRegistry([&](varnok::Registry::Keys& keys) {
    registerTypeLibrary(keys, libraryFile);
    for (const ClassBinding* binding : classTable()) registerClass(keys, *binding, libraryFile);
  });
}

varnok::com::HResult DllUnregisterServer() {
  return varnok::frame::updateRegistry(varnok::frame::unregisterAll);
}
