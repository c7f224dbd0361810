// The classes the library serves, one line each: VARNOK_CLASS(Name).
//
// How to bind a class (one self-contained change):
//  1. Add frame/<Name>Binding.cpp that defines `const ClassBinding& <Name>Binding()` in namespace
//     varnok::frame, built with ClassBuilder<Name>("<Name>", ids::k<Name>) from frame/Binding.h:
//     one .method<&Name::Member>("Member", dispatchId, byRef("param"), byVal("other")) per
//     interface member, in slot order (.propertyGet / .propertyPut / .property for properties;
//     .events<Callback, Relay>(&Name::setEvents) then .event<&Callback::Event>(...) for events).
//     The identifiers are already in frame/Identifiers.h; parameter and result types come from
//     the C++ signature. frame/Base64Binding.cpp is a complete example.
//  2. Add one line VARNOK_CLASS(<Name>) below.
//  3. Add the class's cases to the host's table in tests/host_test.cpp.
// Nothing else changes: dispatch, the class factory, registration, `varnok --list` and
// `varnok describe` all read the bindings.
//
// The order here is the order `varnok --list` shows.
VARNOK_CLASS(Base64)
VARNOK_CLASS(DES)
VARNOK_CLASS(HttpRequest)
VARNOK_CLASS(HttpDownload)
VARNOK_CLASS(INIUtil)
VARNOK_CLASS(UTF8)
VARNOK_CLASS(LogTools)
