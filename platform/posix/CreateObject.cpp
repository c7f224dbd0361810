/*
 * Looks a program identifier up in the registry, first for its class id and then for that class's
 * server library, loads the library and has its class factory make the object. A missing entry, an
 * unloadable library and a refused creation all raise the same error.
 */
#include "platform/CreateObject.h"

#include <dlfcn.h>

#include <optional>
#include <string>

#include "platform/AutomationError.h"
#include "platform/Registry.h"

namespace varnok {
namespace {

[[noreturn]] void cannotCreate() { throw PlatformError::raise(PlatformError::kCannotCreateObject); }

// The library's class-object entry point; loaded libraries stay loaded for the process.
com::GetClassObjectFunction loadEntryPoint(const std::string& libraryPath) {
  // RTLD_NOW makes a library with unresolved functions fail here, not at a later call; RTLD_LOCAL
  // keeps its symbols out of the resolution of libraries loaded later.
  void* library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) cannotCreate();
  void* entry = dlsym(library, "DllGetClassObject");
  if (entry == nullptr) cannotCreate();
  return reinterpret_cast<com::GetClassObjectFunction>(entry);
}

}  // namespace

com::Ref<com::Dispatch> CreateObject(std::string_view progId) {
  const Registry::Keys keys = Registry::read();
  const std::optional<std::string> clsidText = keys.value(std::string(progId) + "\\CLSID");
  const std::optional<com::Guid> clsid = clsidText ? com::Guid::parse(*clsidText) : std::nullopt;
  if (!clsid) cannotCreate();
  const std::optional<std::string> server = keys.value("CLSID\\" + clsid->toString() + "\\InprocServer32");
  if (!server || server->empty()) cannotCreate();

  const com::GetClassObjectFunction getClassObject = loadEntryPoint(*server);
  com::Ref<com::ClassFactory> factory;
  com::Ref<com::Dispatch> object;
  // The || stops at the first failure, so factory is used only after the entry point has reported
  // success.
  if (com::failed(getClassObject(*clsid, com::ClassFactory::kIid, factory.putVoid())) ||
      com::failed(factory->CreateInstance(nullptr, com::Dispatch::kIid, object.putVoid()))) {
    cannotCreate();
  }
  return object;
}

}  // namespace varnok
