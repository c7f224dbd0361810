// Writes varnok.pyi, the Python module's type stub, from the class table:
//   varnok_python_stub OUT.pyi
// Run by the build; the file is never edited by hand.
#include <fstream>
#include <iostream>

#include "python/Describe.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: varnok_python_stub OUT.pyi\n";
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary);
  out << varnok::python::stubFile();
  out.close();
  if (!out) {
    std::cerr << "cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
