// ModuleDirectory: the directory that holds the library's own module file.
#pragma once

#include "platform/Text.h"

namespace varnok {

// The directory of the loaded library file, without a separator at its end, except for the root
// directory "/", which ends in one. An absolute path, symbolic links resolved.
Text moduleDirectory();

// The separator the system writes between a directory and a name in a path: "/", or "\\" on
// Windows.
char16_t pathSeparator();

}  // namespace varnok
