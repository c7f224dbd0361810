// ModuleFile: the file of the library that holds this code.
#pragma once

#include <string>

namespace varnok::ModuleFile {

// The absolute path of the library file this code was loaded from, under the name the system
// loaded it by (a link such as libvarnok.so.1 is kept); the empty string when it cannot tell.
std::string path();

}  // namespace varnok::ModuleFile
