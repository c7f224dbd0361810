// The late-bound face of Base64: the members of _Base64 in slot order.
#include "encodings/Base64.h"
#include "frame/Binding.h"

namespace varnok::frame {

const ClassBinding& Base64Binding() {
  static const ClassBinding binding =
      ClassBuilder<Base64>("Base64", ids::kBase64)
          .method<&Base64::decodeBase64String>("decodeBase64String", 0x60030000, byRef("str2decode"))
          .method<&Base64::decodeBase64Byte>("decodeBase64Byte", 0x60030001, byRef("str2decode"))
          .method<&Base64::EncodeBase64Byte>("EncodeBase64Byte", 0x60030002, byRef("sValue"))
          .method<&Base64::EncodeBase64String>("EncodeBase64String", 0x60030003, byRef("str2Encode"))
          .build();
  return binding;
}

}  // namespace varnok::frame
