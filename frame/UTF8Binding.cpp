// The late-bound face of UTF8: the members of _UTF8 in slot order.
#include "encodings/UTF8.h"
#include "frame/Binding.h"

namespace varnok::frame {

const ClassBinding& UTF8Binding() {
  static const ClassBinding binding =
      ClassBuilder<UTF8>("UTF8", ids::kUTF8)
          .method<&UTF8::EncodeUTF8>("EncodeUTF8", 0x60030000, byRef("strUnicode"))
          .method<&UTF8::DecodeUTF8>("DecodeUTF8", 0x60030001, byRef("strUTF8"))
          .method<&UTF8::Decode>("Decode", 0x60030002, byRef("bUTF8"))
          .build();
  return binding;
}

}  // namespace varnok::frame
