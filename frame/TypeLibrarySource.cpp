/*
 * Turns the class table into two build inputs, both as text: the IDL of the type library and the
 * resource script that embeds the compiled library. interfaceDefinition walks the table twice,
 * first declaring the interface names ahead, then writing each class's dual interface, its event
 * interface where there is one, and its coclass. The writers share one spelling of identifiers,
 * types and parameters. A parameter that the run-time table could not carry stops the generation
 * with an exception; fitsPointerSlot holds that rule, and the Windows server applies it again when
 * it builds its tables.
 */
#include "frame/TypeLibrarySource.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "frame/ClassTable.h"

namespace varnok::frame {
namespace {

// The text form without braces, as IDL attributes take it.
std::string bareGuid(const com::Guid& guid) {
  // The cut is by position and does not look at what it removes, so toString must put exactly one
  // brace at each end.
  const std::string text = guid.toString();
  return text.substr(1, text.size() - 2);
}

std::string hexId(DispId id) {
  std::ostringstream out;
  // The cast fixes the width at 32 bits: an identifier of -4 is written as 0xFFFFFFFC.
  out << "0x" << std::hex << std::uppercase << static_cast<std::uint32_t>(id);
  return out.str();
}

const char* valueTypeName(com::ValueType type) {
  switch (type) {
    case com::ValueType::Text: return "BSTR";
    case com::ValueType::Int16: return "short";
    case com::ValueType::Int32: return "long";
    case com::ValueType::Boolean: return "VARIANT_BOOL";
    case com::ValueType::Double: return "double";
    case com::ValueType::Date: return "DATE";
    case com::ValueType::Bytes: return "SAFEARRAY(unsigned char)";
    case com::ValueType::Variant: return "VARIANT";
    case com::ValueType::ErrorObject: return "IDispatch*";
    // None ends up as void; writeDualMember tests for None first, so a member without a result
    // gets no retval parameter at all.
    case com::ValueType::None: break;
  }
  return "void";
}

std::string parameter(const com::ParamDesc& param, const std::string& owner) {
  // By-value Double, Date and Variant are refused here. `owner` arrives as interface and member
  // joined by a dot, so the message names the binding to change.
  if (!fitsPointerSlot(param.type, param.passing)) {
    throw std::logic_error(owner + ": parameter " + std::string(param.name) +
                           " cannot be passed in the table form");
  }
  const bool byRef = param.passing == com::Passing::ByReference;
  // A by-reference Text named strUnicode gives "[in, out] BSTR* strUnicode"; a by-value Int32
  // named count gives "[in] long count".
  return std::string(byRef ? "[in, out] " : "[in] ") + valueTypeName(param.type) + (byRef ? "* " : " ") +
         std::string(param.name);
}

// One member of a dual interface: every member returns HRESULT, its result as [out, retval].
void writeDualMember(std::ostream& out, const MemberBinding& member, const std::string& owner) {
  out << "    [id(" << hexId(member.id) << ")";
  if (member.kind == com::kInvokePropertyGet) out << ", propget";
  if (member.kind == com::kInvokePropertyPut) out << ", propput";
  out << "]\n    HRESULT " << member.name << "(";
  // Empty before the first item and a comma afterwards. The result uses it too, so it stands alone
  // when there are no parameters; it must come last, as IDL demands of a retval and as the server
  // reads the slots.
  const char* separator = "";
  for (const com::ParamDesc& param : member.params) {
    out << separator << parameter(param, owner + "." + std::string(member.name));
    separator = ", ";
  }
  if (member.result != com::ValueType::None) {
    out << separator << "[out, retval] " << valueTypeName(member.result) << "* result";
  }
  out << ");\n";
}

void writeDualInterface(std::ostream& out, const InterfaceBinding& interface) {
  out << "  [\n    odl,\n    uuid(" << bareGuid(interface.iid) << "),\n    version(1.0),\n"
      << "    hidden,\n    dual,\n    nonextensible,\n    oleautomation\n  ]\n"
      << "  interface " << interface.name << " : IDispatch {\n";
  // The order written here fixes each member's place in the vtable. The server fills its table in
  // the same order, so moving a binding moves the slot that compiled callers use.
  for (const MemberBinding& member : interface.members) writeDualMember(out, member, interface.name);
  out << "  };\n\n";
}

// An event interface: dispatch-only, its events returning nothing.
void writeEventInterface(std::ostream& out, const InterfaceBinding& interface) {
  out << "  [\n    uuid(" << bareGuid(interface.iid) << "),\n"
      << "    hidden\n  ]\n"
      << "  dispinterface " << interface.name << " {\n    properties:\n    methods:\n";
  for (const MemberBinding& member : interface.members) {
    out << "      [id(" << hexId(member.id) << ")]\n      void " << member.name << "(";
    const char* separator = "";
    for (const com::ParamDesc& param : member.params) {
      out << separator << parameter(param, interface.name + "." + std::string(member.name));
      separator = ", ";
    }
    out << ");\n";
  }
  out << "  };\n\n";
}

void writeClass(std::ostream& out, const ClassBinding& binding) {
  out << "  [\n    uuid(" << bareGuid(binding.clsid) << "),\n    version(1.0)\n  ]\n"
      << "  coclass " << binding.name << " {\n"
      << "    [default] interface " << binding.defaultInterface.name << ";\n";
  if (binding.events) {
    out << "    [default, source] dispinterface " << binding.events->interface.name << ";\n";
  }
  out << "  };\n\n";
}

}  // namespace

// By reference the slot holds an address, so the type behind it does not matter. By value the size
// decides: a double or a date takes 8 bytes, twice a pointer on x86, and a VARIANT is larger than
// a pointer on x86 and x64 alike.
bool fitsPointerSlot(com::ValueType type, com::Passing passing) {
  if (passing == com::Passing::ByReference) return true;
  switch (type) {
    case com::ValueType::Text:
    case com::ValueType::Int16:
    case com::ValueType::Int32:
    case com::ValueType::Boolean:
    case com::ValueType::Bytes:
    case com::ValueType::ErrorObject: return true;
    default: return false;
  }
}

std::string interfaceDefinition() {
  std::ostringstream out;
  out << "// Written from the library's class table by the build; edit the bindings instead.\n\n"
      << "import \"oaidl.idl\";\n\n"
      << "[\n  uuid(" << bareGuid(ids::kTypeLibrary) << "),\n  version(" << kTypeLibraryMajor << "."
      << kTypeLibraryMinor << ")\n]\nlibrary " << kTypeLibraryName << "\n{\n"
      << "  importlib(\"stdole2.tlb\");\n\n";
  // Declaring the names first keeps the definitions below independent of the order of the table.
  for (const ClassBinding* binding : classTable()) {
    out << "  interface " << binding->defaultInterface.name << ";\n";
    if (binding->events) out << "  dispinterface " << binding->events->interface.name << ";\n";
  }
  out << "\n";
  for (const ClassBinding* binding : classTable()) {
    writeDualInterface(out, binding->defaultInterface);
    if (binding->events) writeEventInterface(out, binding->events->interface);
    writeClass(out, *binding);
  }
  out << "};\n";
  return out.str();
}

std::string resourceScript(std::string_view typeLibraryFile, std::string_view manifestFile) {
  // "1.1.0": major, minor and patch in the first three numeric fields, the fourth 0.
  const std::string version(libraryVersion());
  std::string numeric = version + ".0";
  std::replace(numeric.begin(), numeric.end(), '.', ',');
  const std::string name(kTypeLibraryName);
  std::ostringstream out;
  // The block name 080404B0 and the Translation pair must agree, or version readers miss the
  // strings: 0x0804 is the language and 1200 is 0x04B0. The type library is loaded by the plain
  // module path, which picks the first TYPELIB resource.
  out << "// Written from the library's class table by the build.\n\n"
      << "1 TYPELIB \"" << typeLibraryFile << "\"\n\n"
      << "// RT_MANIFEST: the assembly manifest a program's activation context reads from the library.\n"
      << "1 24 \"" << manifestFile << "\"\n\n"
      << "1 VERSIONINFO\n"
      << "FILEVERSION " << numeric << "\nPRODUCTVERSION " << numeric << "\n"
      << "FILEFLAGSMASK 0x3F\nFILEFLAGS 0x0\nFILEOS 0x4\nFILETYPE 0x2\nFILESUBTYPE 0x0\n"
      << "BEGIN\n"
      << "  BLOCK \"StringFileInfo\"\n  BEGIN\n    BLOCK \"080404B0\"\n    BEGIN\n"
      << "      VALUE \"FileVersion\", \"" << version << "\"\n"
      << "      VALUE \"ProductVersion\", \"" << version << "\"\n"
      << "      VALUE \"InternalName\", \"" << name << "\"\n"
      << "      VALUE \"ProductName\", \"" << name << "\"\n"
      << "      VALUE \"OriginalFilename\", \"" << name << ".dll\"\n"
      << "      VALUE \"OLESelfRegister\", \"\"\n"
      << "    END\n  END\n"
      << "  BLOCK \"VarFileInfo\"\n  BEGIN\n    VALUE \"Translation\", 0x0804, 1200\n  END\n"
      << "END\n";
  return out.str();
}

}  // namespace varnok::frame
