#include "frame/RegistrationSource.h"

#include <charconv>
#include <map>
#include <sstream>
#include <stdexcept>

#include "frame/ClassTable.h"

namespace varnok::frame {
namespace {

constexpr std::string_view kGeneratedNote = "Written from the library's class table by varnok_registration_source";

std::string xmlEscaped(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

// A string of the registry editor's format: backslashes and quotes escaped.
std::string regQuoted(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string assemblyIdentity(std::string_view name, std::string_view version, std::string_view architecture) {
  return "<assemblyIdentity type=\"win32\" name=\"" + xmlEscaped(name) + "\" version=\"" + xmlEscaped(version) +
         "\" processorArchitecture=\"" + xmlEscaped(architecture) + "\"/>";
}

constexpr std::string_view kManifestStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kAssemblyStart =
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n";

}  // namespace

std::string typeLibraryPlatform(std::string_view architecture) {
  if (architecture == "x86") return "win32";
  if (architecture == "amd64") return "win64";
  throw std::invalid_argument("unknown processor architecture \"" + std::string(architecture) +
                              "\" (x86 or amd64)");
}

std::string assemblyVersion(std::string_view projectVersion) {
  std::string version;
  int parts = 0;
  std::string_view rest = projectVersion;
  while (true) {
    const std::size_t dot = rest.find('.');
    const std::string_view part = rest.substr(0, dot);
    unsigned number = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), number);
    if (part.empty() || error != std::errc{} || end != part.data() + part.size() || number > 65535 || ++parts > 4) {
      throw std::invalid_argument("not a version of one to four numbers up to 65535: \"" +
                                  std::string(projectVersion) + "\"");
    }
    version += (version.empty() ? "" : ".") + std::to_string(number);
    if (dot == std::string_view::npos) break;
    rest = rest.substr(dot + 1);
  }
  for (; parts < 4; ++parts) version += ".0";
  return version;
}

std::string wixInclude(const LibraryPlacement& placement, std::string_view idPrefix) {
  std::ostringstream out;
  out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- " << kGeneratedNote << " (" << placement.platform
      << "); do not edit. -->\n<Include>\n";
  int number = 0;
  for (const RegistryEntry& entry : registrationEntries(placement)) {
    out << "  <RegistryValue Id=\"" << idPrefix << ++number << "\" Root=\"HKCR\" Key=\"" << xmlEscaped(entry.key)
        << "\"";
    if (!entry.name.empty()) out << " Name=\"" << xmlEscaped(entry.name) << "\"";
    out << " Type=\"string\" Value=\"" << xmlEscaped(entry.value) << "\"/>\n";
  }
  out << "</Include>\n";
  return out.str();
}

std::string registryListing(const LibraryPlacement& placement, std::string_view root) {
  // Each key once, its values in the order written.
  std::vector<std::string> keys;
  std::map<std::string, std::vector<const RegistryEntry*>> values;
  const std::vector<RegistryEntry> entries = registrationEntries(placement);
  for (const RegistryEntry& entry : entries) {
    if (!values.contains(entry.key)) keys.push_back(entry.key);
    values[entry.key].push_back(&entry);
  }
  std::ostringstream out;
  out << "Windows Registry Editor Version 5.00\n";
  for (const std::string& key : keys) {
    out << "\n[" << root << "\\" << key << "]\n";
    for (const RegistryEntry* entry : values[key]) {
      out << (entry->name.empty() ? "@" : regQuoted(entry->name)) << "=" << regQuoted(entry->value) << "\n";
    }
  }
  return out.str();
}

std::string assemblyManifest(std::string_view architecture, std::string_view version) {
  typeLibraryPlatform(architecture);  // refuses an unknown architecture
  const std::string typeLibrary = ids::kTypeLibrary.toString();
  std::ostringstream out;
  out << kManifestStart << "<!-- " << kGeneratedNote << "; do not edit. -->\n" << kAssemblyStart << "  "
      << assemblyIdentity(kTypeLibraryName, assemblyVersion(version), architecture) << "\n"
      << "  <file name=\"" << kTypeLibraryName << ".dll\">\n"
      << "    <typelib tlbid=\"" << typeLibrary << "\" version=\"" << typeLibraryVersion()
      << "\" helpdir=\"\" flags=\"\"/>\n";
  for (const ClassBinding* binding : classTable()) {
    out << "    <comClass clsid=\"" << binding->clsid.toString() << "\" progid=\"" << binding->progId()
        << "\" threadingModel=\"" << kThreadingModel << "\" tlbid=\"" << typeLibrary << "\" description=\""
        << binding->name << "\"/>\n";
  }
  out << "  </file>\n";
  for (const InterfaceBinding* interface : libraryInterfaces()) {
    out << "  <comInterfaceExternalProxyStub name=\"" << interface->name << "\" iid=\"" << interface->iid.toString()
        << "\" proxyStubClsid32=\"" << proxyStubOf(*interface) << "\" baseInterface=\"" << kDispatchInterface
        << "\" tlbid=\"" << typeLibrary << "\"/>\n";
  }
  out << "</assembly>\n";
  return out.str();
}

std::string applicationManifest(std::string_view architecture, std::string_view version) {
  if (architecture != "*") typeLibraryPlatform(architecture);  // refuses an unknown architecture
  std::ostringstream out;
  out << kManifestStart
      << "<!-- A sample application manifest for using varnok.dll without registration.\n"
         "     Name your program in the first assemblyIdentity, save this file beside it as\n"
         "     <program>.exe.manifest (or embed it as the program's RT_MANIFEST resource 1), and put\n"
         "     varnok.dll of the program's architecture (32-bit or 64-bit) in the program's folder.\n"
         "     The version below is the one varnok.dll carries in its own manifest: a program names\n"
         "     exactly one version. " << kGeneratedNote << ". -->\n"
      << kAssemblyStart << "  " << assemblyIdentity("SampleApplication", "1.0.0.0", architecture) << "\n"
      << "  <dependency>\n    <dependentAssembly>\n      "
      << assemblyIdentity(kTypeLibraryName, assemblyVersion(version), architecture) << "\n"
      << "    </dependentAssembly>\n  </dependency>\n</assembly>\n";
  return out.str();
}

}  // namespace varnok::frame
