// Writes the Windows library's IDL and resource script from the class table:
//   varnok_typelib_source OUT.idl OUT.rc TYPELIB.tlb MANIFEST
// Run by the Windows build; the files are never edited by hand.
#include <exception>
#include <fstream>
#include <iostream>
#include <string>

#include "frame/TypeLibrarySource.h"

namespace {

bool writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  out.close();
  if (!out) std::cerr << "cannot write " << path << "\n";
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: varnok_typelib_source OUT.idl OUT.rc TYPELIB.tlb MANIFEST\n";
    return 2;
  }
  try {
    const bool written = writeFile(argv[1], varnok::frame::interfaceDefinition()) &&
                         writeFile(argv[2], varnok::frame::resourceScript(argv[3], argv[4]));
    return written ? 0 : 1;
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
}
