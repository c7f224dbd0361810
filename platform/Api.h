// VARNOK_API marks what libvarnok.so exports: the library is compiled with hidden visibility, so
// a name without the mark stays inside the library (no program can come to depend on it, and the
// loader has nothing to resolve for it). The Windows DLL chooses its exports in its .def file.
#pragma once

#if defined(_WIN32)
#define VARNOK_API
#else
#define VARNOK_API __attribute__((visibility("default")))
#endif
