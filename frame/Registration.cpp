// DllRegisterServer and DllUnregisterServer: the library's entries (frame/RegistrationEntries.h) in
// the platform layer's registry.
#include <filesystem>
#include <stdexcept>
#include <string>

#include "frame/Exports.h"
#include "frame/RegistrationEntries.h"
#include "platform/AutomationError.h"
#include "platform/ModuleFile.h"
#include "platform/Registry.h"

namespace varnok::frame {
namespace {

// The platform layer's type libraries are registered under the platform key "linux".
constexpr std::string_view kPlatform = "linux";

void registerAll(Registry::Keys& keys, const std::string& libraryFile) {
  // The folder comes from the file's path: /opt/app/lib.so gives /opt/app.
  const LibraryPlacement placement{libraryFile, std::filesystem::path(libraryFile).parent_path().string(),
                                   std::string(kPlatform)};
  for (const RegistryEntry& entry : registrationEntries(placement)) keys.setValue(entry.key, entry.name, entry.value);
}

void unregisterAll(Registry::Keys& keys) {
  for (const RemovalStep& step : unregistrationSteps(kPlatform)) {
    // The condition is tested when the step's turn comes, so it sees what earlier steps removed.
    // The steps must run in the order given.
    if (step.keepIfBelow.empty() || !keys.hasKeyBelow(step.keepIfBelow)) keys.removeTree(step.key);
  }
}

// Applies the whole change in one Registry::update call and turns its exceptions into
// kSelfRegClass, because the exported functions report failure by result code.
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
  // The path becomes the registered server file, so without one nothing is written.
  if (libraryFile.empty()) return varnok::com::kSelfRegClass;
  return updateRegistry([&](varnok::Registry::Keys& keys) { registerAll(keys, libraryFile); });
}

varnok::com::HResult DllUnregisterServer() {
  // No library path is needed here, as the removal steps are built from identifiers and the
  // platform key alone.
  return varnok::frame::updateRegistry(varnok::frame::unregisterAll);
}
