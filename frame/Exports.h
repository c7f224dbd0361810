// Exports: the entry points of an in-process automation server, exported by libvarnok.so under
// these plain names.
#pragma once

#include "platform/Com.h"

#define VARNOK_EXPORT __attribute__((visibility("default")))

extern "C" {

// Hands out the class factory of class `clsid` as interface `iid`: kClassNotAvailable for a class
// the library does not serve, kNoInterface for an interface the factory does not offer.
VARNOK_EXPORT varnok::com::HResult DllGetClassObject(const varnok::com::Guid& clsid,
                                                     const varnok::com::Guid& iid, void** object);

// kOk when no object of the library and no factory lock is alive, else kFalse.
VARNOK_EXPORT varnok::com::HResult DllCanUnloadNow();

// Writes the library's registration into the platform's registry (platform/Registry.h):
//  - the type library: TypeLib\{LIBID}\2.0 = "varnok", its file under 0\linux, FLAGS, HELPDIR;
//  - each class: CLSID\{CLSID} = "varnok.<Class>", InprocServer32 = this library's file with
//    ThreadingModel = "Apartment", ProgID, TypeLib, VERSION; and varnok.<Class>\CLSID = {CLSID};
//  - each interface: Interface\{IID} = its name, marshalled through the type library
//    (ProxyStubClsid32, TypeLib with Version).
// kOk, or kSelfRegClass when the registry cannot be written.
VARNOK_EXPORT varnok::com::HResult DllRegisterServer();

// Removes every entry DllRegisterServer writes. kOk, or kSelfRegClass when the registry cannot be
// written.
VARNOK_EXPORT varnok::com::HResult DllUnregisterServer();

}  // extern "C"
