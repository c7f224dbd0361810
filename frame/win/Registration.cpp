// DllRegisterServer and DllUnregisterServer of the Windows library: the embedded type library
// through the automation runtime (which also writes every interface, marshalled through the type
// library), and each class under HKEY_CLASSES_ROOT, derived from the class table.
#include "frame/win/WindowsApi.h"

#include <string>

#include "frame/ClassTable.h"
#include "frame/win/Server.h"

namespace varnok::frame::win {
namespace {

std::wstring wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::wstring versionText() {
  return std::to_wstring(kTypeLibraryMajor) + L"." + std::to_wstring(kTypeLibraryMinor);
}

bool setValue(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  HKEY handle = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                      nullptr, &handle, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
  const bool written = RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                      bytes) == ERROR_SUCCESS;
  RegCloseKey(handle);
  return written;
}

// CLSID\{...} with the server, its threading model and the class's names; the programmatic
// identifier, which has no version of its own, is also the version-independent one.
bool registerClass(const ClassBinding& binding, const std::wstring& libraryFile) {
  const std::wstring key = L"CLSID\\" + wide(binding.clsid.toString());
  const std::wstring progId = wide(binding.progId());
  return setValue(key, nullptr, progId) && setValue(key + L"\\InprocServer32", nullptr, libraryFile) &&
         setValue(key + L"\\InprocServer32", L"ThreadingModel", L"Apartment") &&
         setValue(key + L"\\ProgID", nullptr, progId) &&
         setValue(key + L"\\VersionIndependentProgID", nullptr, progId) &&
         setValue(key + L"\\TypeLib", nullptr, wide(ids::kTypeLibrary.toString())) &&
         setValue(key + L"\\VERSION", nullptr, versionText()) && setValue(progId, nullptr, progId) &&
         setValue(progId + L"\\CLSID", nullptr, wide(binding.clsid.toString()));
}

void unregisterClass(const ClassBinding& binding) {
  RegDeleteTreeW(HKEY_CLASSES_ROOT, (L"CLSID\\" + wide(binding.clsid.toString())).c_str());
  RegDeleteTreeW(HKEY_CLASSES_ROOT, wide(binding.progId()).c_str());
}

SYSKIND thisSysKind() { return sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32; }

}  // namespace
}  // namespace varnok::frame::win

STDAPI DllRegisterServer() {
  using namespace varnok::frame;
  std::wstring libraryFile = win::modulePath();
  if (libraryFile.empty()) return SELFREG_E_CLASS;
  ITypeLib* library = win::embeddedTypeLibrary();
  if (library == nullptr) return SELFREG_E_TYPELIB;
  std::wstring directory = libraryFile.substr(0, libraryFile.find_last_of(L'\\'));
  const HRESULT registered = RegisterTypeLib(library, libraryFile.data(), directory.data());
  library->Release();
  if (FAILED(registered)) return SELFREG_E_TYPELIB;
  for (const ClassBinding* binding : classTable()) {
    if (!win::registerClass(*binding, libraryFile)) return SELFREG_E_CLASS;
  }
  return S_OK;
}

STDAPI DllUnregisterServer() {
  using namespace varnok::frame;
  for (const ClassBinding* binding : classTable()) win::unregisterClass(*binding);
  // Also removes the interfaces' entries; a library that is not registered is no failure.
  UnRegisterTypeLib(win::toGuid(ids::kTypeLibrary), kTypeLibraryMajor, kTypeLibraryMinor, LOCALE_NEUTRAL,
                    win::thisSysKind());
  return S_OK;
}
