// The Windows automation headers, included before any header of the library: they define the
// macro `interface`, which the frame's headers use as a field name, so it is removed here and no
// Windows header may be included after this one.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>
#include <ocidl.h>
#include <olectl.h>

#undef interface
