// DllRegisterServer, DllUnregisterServer and DllInstall of the Windows library: the entries of
// frame/RegistrationEntries.h, written under HKEY_CLASSES_ROOT, or for the current user alone
// under HKEY_CURRENT_USER\Software\Classes ("regsvr32 /n /i:user"). The installer's rows and the
// assembly manifest are written from the same description, so all of them name the same keys.
#include "frame/win/WindowsApi.h"

#include <string>
#include <vector>

#include "frame/RegistrationEntries.h"
#include "frame/win/Server.h"
#include "platform/Text.h"

namespace varnok::frame::win {
namespace {

// The description's texts are UTF-8; the registry takes UTF-16.
std::wstring wide(const std::string& utf8) {
  const Text text = Text::fromUtf8(utf8);
  return std::wstring(text.units().begin(), text.units().end());
}

std::string utf8(const std::wstring& text) { return Text(std::u16string(text.begin(), text.end())).toUtf8(); }

std::string thisPlatform() { return sizeof(void*) == 8 ? "win64" : "win32"; }

// The classes root of a registration, open for the duration of one call.
class ClassesRoot {
 public:
  static ClassesRoot machine() { return ClassesRoot(HKEY_CLASSES_ROOT, false); }
  // HKEY_CURRENT_USER\Software\Classes, created when missing; null when it cannot be opened.
  static ClassesRoot user() {
    HKEY handle = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_READ | KEY_WRITE, nullptr, &handle, nullptr) != ERROR_SUCCESS) {
      handle = nullptr;
    }
    return ClassesRoot(handle, true);
  }
  ClassesRoot(ClassesRoot&& other) noexcept : handle_(other.handle_), owned_(other.owned_) { other.handle_ = nullptr; }
  ClassesRoot(const ClassesRoot&) = delete;
  ClassesRoot& operator=(const ClassesRoot&) = delete;
  ClassesRoot& operator=(ClassesRoot&&) = delete;
  ~ClassesRoot() {
    if (owned_ && handle_ != nullptr) RegCloseKey(handle_);
  }
  HKEY get() const { return handle_; }

 private:
  ClassesRoot(HKEY handle, bool owned) : handle_(handle), owned_(owned) {}
  HKEY handle_;
  bool owned_;
};

bool setValue(HKEY root, const RegistryEntry& entry) {
  HKEY handle = nullptr;
  if (RegCreateKeyExW(root, wide(entry.key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                      &handle, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const std::wstring name = wide(entry.name);
  const std::wstring value = wide(entry.value);
  const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
  const bool written = RegSetValueExW(handle, name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                                      reinterpret_cast<const BYTE*>(value.c_str()), bytes) == ERROR_SUCCESS;
  RegCloseKey(handle);
  return written;
}

bool hasSubkey(HKEY root, const std::string& key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(root, wide(key).c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  DWORD subkeys = 0;
  const bool counted = RegQueryInfoKeyW(handle, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  RegCloseKey(handle);
  return counted && subkeys > 0;
}

// Removes this platform's entries; keys that are already gone are no failure.
void unregisterUnder(HKEY root) {
  for (const RemovalStep& step : unregistrationSteps(thisPlatform())) {
    if (!step.keepIfBelow.empty() && hasSubkey(root, step.keepIfBelow)) continue;
    RegDeleteTreeW(root, wide(step.key).c_str());
  }
}

// Writes every entry under `root`; what was written is taken back when one fails.
HRESULT registerUnder(HKEY root) {
  if (root == nullptr) return SELFREG_E_CLASS;
  const std::wstring file = modulePath();
  if (file.empty()) return SELFREG_E_CLASS;
  // The type library the entries point to must load from the file.
  ITypeLib* library = embeddedTypeLibrary();
  if (library == nullptr) return SELFREG_E_TYPELIB;
  library->Release();
  const LibraryPlacement placement{utf8(file), utf8(file.substr(0, file.find_last_of(L'\\'))), thisPlatform()};
  for (const RegistryEntry& entry : registrationEntries(placement)) {
    if (!setValue(root, entry)) {
      unregisterUnder(root);
      return SELFREG_E_CLASS;
    }
  }
  return S_OK;
}

}  // namespace
}  // namespace varnok::frame::win

STDAPI DllRegisterServer() {
  return varnok::frame::win::registerUnder(varnok::frame::win::ClassesRoot::machine().get());
}

STDAPI DllUnregisterServer() {
  varnok::frame::win::unregisterUnder(varnok::frame::win::ClassesRoot::machine().get());
  return S_OK;
}

// "regsvr32 /n /i:user" and "regsvr32 /u /n /i:user": the same entries for the current user only,
// under HKEY_CURRENT_USER\Software\Classes, with no administrator rights needed. An empty command
// line (plain "regsvr32 /i", which has already called DllRegisterServer) asks for nothing more.
STDAPI DllInstall(BOOL install, PCWSTR commandLine) {
  using varnok::frame::win::ClassesRoot;
  if (commandLine == nullptr || *commandLine == L'\0') return S_OK;
  if (lstrcmpiW(commandLine, L"user") != 0) return E_INVALIDARG;
  const ClassesRoot root = ClassesRoot::user();
  if (install) return varnok::frame::win::registerUnder(root.get());
  if (root.get() != nullptr) varnok::frame::win::unregisterUnder(root.get());
  return S_OK;
}
