// Exports: the entry points of an in-process automation server, exported by libvarnok.so under
// these plain names.
#pragma once

#include "platform/Api.h"
#include "platform/Com.h"


extern "C" {

// Hands out the class factory of class `clsid` as interface `iid`: kClassNotAvailable for a class
// the library does not serve, kNoInterface for an interface the factory does not offer.
VARNOK_API varnok::com::HResult DllGetClassObject(const varnok::com::Guid& clsid,
                                                     const varnok::com::Guid& iid, void** object);

// kOk when no object of the library and no factory lock is alive, else kFalse.
VARNOK_API varnok::com::HResult DllCanUnloadNow();

// Writes the library's registration into the platform's registry (platform/Registry.h): every
// entry of frame/RegistrationEntries.h, this library's file as the server and, under the platform
// key "linux", as the type library's file.
// kOk, or kSelfRegClass when the registry cannot be written.
VARNOK_API varnok::com::HResult DllRegisterServer();

// Removes every entry DllRegisterServer writes (the type library's version only when no other
// platform's file is registered in it). kOk, or kSelfRegClass when the registry cannot be
// written.
VARNOK_API varnok::com::HResult DllUnregisterServer();

}  // extern "C"
