// The late-bound face of UTF8: the members of _UTF8 in slot order.
#include "encodings/UTF8.h"
#include "frame/Binding.h"

namespace varnok::frame {

// Describes the UTF8 class to late-bound callers as one chain of builder calls, each pairing a
// member function with its exposed name, dispatch identifier, by-reference parameter and help
// text. The chain's order matters: the identifiers rise by one from 0x60030000 in the same
// sequence, and the interface definition lists members by slot, so a member inserted or moved in
// between would shift what existing callers reach. EncodeUTF8 and DecodeUTF8 are a pair joined by
// the packed text: "é中" becomes the five bytes c3a9e4b8ad, an odd length that whole UTF-16 units
// could not hold, while Decode takes the same bytes as an array.
const ClassBinding& UTF8Binding() {
  static const ClassBinding binding =
      ClassBuilder<UTF8>("UTF8", ids::kUTF8)
          .about("Converts text to UTF-8 and back. The encoded form is a packed text: a text value whose "
                 "storage carries the UTF-8 bytes, so that a host can keep them in a text variable.")
          .method<&UTF8::EncodeUTF8>("EncodeUTF8", 0x60030000,
                                     byRef("strUnicode", "the text to encode; left as it came"))
          .doc({.summary = "Returns the UTF-8 bytes of a text as a packed text, not as a readable text.",
                .details = "The result's storage holds exactly the UTF-8 bytes, so its byte length may be "
                           "odd (--json shows it as {\"packed\": \"HEX\"}); read as a text it is not the "
                           "input. Give it to DecodeUTF8, or to a host that writes its storage as bytes. An "
                           "unpaired surrogate is encoded as U+FFFD.",
                .result = "packed text holding the UTF-8 bytes; the empty text for the empty text.",
                .errors = "None.",
                .example = "$ varnok --json UTF8 EncodeUTF8 é中\n"
                           "{\"result\": {\"packed\": \"c3a9e4b8ad\"}, \"args\": [\"é中\"], \"events\": []}\n"
                           "$ varnok --hex UTF8 EncodeUTF8 é\n"
                           "c3a9\n"})
          .method<&UTF8::DecodeUTF8>("DecodeUTF8", 0x60030001,
                                     byRef("strUTF8", "a packed text holding UTF-8 bytes; left as it came"))
          .doc({.summary = "Decodes the UTF-8 bytes that a packed text carries.",
                .details = "Every storage byte of strUTF8 is decoded, an odd last byte included; given an "
                           "ordinary text it decodes that text's UTF-16 storage bytes (\"AB\" gives \"A\", "
                           "U+0000, \"B\", U+0000). Ill-formed bytes become U+FFFD; a leading byte-order mark "
                           "stays in the result.",
                .result = "text.",
                .errors = "None.",
                .example = "$ varnok UTF8 DecodeUTF8 hex:c3a9e4b8ad\n"
                           "é中\n"})
          .method<&UTF8::Decode>("Decode", 0x60030002, byRef("bUTF8", "the UTF-8 bytes; left as they came"))
          .doc({.summary = "Decodes UTF-8 bytes to a text.",
                .details = "Ill-formed bytes become U+FFFD; a byte 00 becomes U+0000; a leading byte-order "
                           "mark stays in the result.",
                .result = "text; the empty text for an empty array.",
                .errors = "An absent array: \"Subscript out of range\" (0x800A0009).",
                .example = "$ varnok UTF8 Decode hex:41c3a9\n"
                           "Aé\n"})
          .build();
  // The binding is a function-local static, so the chain runs once, on the first call, even when
  // several threads arrive together. Later calls return the same object, and a reference or
  // pointer to it stays valid until static objects are destroyed at exit.
  return binding;
}

}  // namespace varnok::frame
