// The late-bound face of DES: the members of _DES in slot order and the event interface __DES.
#include "des/DES.h"
#include "frame/Binding.h"

namespace varnok::frame {
namespace {

// Raises every Progress of a DES object on its connection point, Percent by reference.
class DESEventRelay final : public DESEvents {
 public:
  explicit DESEventRelay(EventRaiser& raiser) : raiser_(raiser) {}
  void Progress(std::int32_t& Percent) override { raiser_.raise(1, Percent); }

 private:
  EventRaiser& raiser_;
};

constexpr std::string_view kKeyDoc =
    "the key text: its first 8 characters as ANSI bytes, a shorter key padded with zero bytes; "
    "letter case counts; left as it came";


}  // namespace

const ClassBinding& DESBinding() {
  static const ClassBinding binding =
      ClassBuilder<DES>("DES", ids::kDES)
          .about("Text enciphered with DES in CBC chaining inside a self-describing message, carried as "
                 "Base64 text. DES is broken cryptography (a 56-bit key, no authentication): use it to "
                 "read and write the messages of existing programs, never to protect a new secret.")
          .method<&DES::EncodeString>("EncodeString", 0x6003000A,
                                      byRef("v", "the plain text; its ANSI bytes are enciphered; left as it came"),
                                      byRef("k", kKeyDoc))
          .doc({.summary = "Enciphers the ANSI bytes of a text under a key and returns the cipher as Base64 text.",
                .details = "The message holds two random values, the data's length and the data, padded with "
                           "zero bytes to whole 8-byte blocks, so the same text and key give a new cipher "
                           "text every time, and every one of them decodes. A message of N bytes (the text's "
                           "L bytes plus 12, rounded up to a multiple of 8) gives 4 × ceil(N / 3) characters: "
                           "24 for a text of up to 4 bytes. Raises Progress from 0 to 100 while it works.",
                .result = "text: the cipher bytes in Base64.",
                .errors = "A call made while the object is in a call (from a Progress handler, or from "
                          "another thread) is refused with \"Call was rejected\" (0x80010001).",
                .example = "$ varnok DES decodeString \"$(varnok DES EncodeString hello key)\" key\n"
                           "hello\n"})
          .method<&DES::decodeString>("decodeString", 0x6003000B,
                                      byRef("v", "the cipher text (Base64, CR LF pairs allowed); left as it came"),
                                      byRef("k", kKeyDoc))
          .doc({.summary = "Deciphers what EncodeString wrote under the same key and returns the text.",
                .details = "The deciphered bytes are read in the active ANSI code page. The length field is "
                           "the message's only check: a wrong key or a damaged cipher text ends, in all but "
                           "a vanishing share of cases, in the size-descriptor error after the Progress "
                           "events; there is no authentication, so a changed message can decode to another "
                           "text.",
                .result = "text: the plain text.",
                .errors = "A wrong key, damaged cipher text or cipher bytes that are not whole blocks: "
                          "\"Incorrect size descriptor in DES decryption\" (0x80040000, -2147221504). An "
                          "empty or non-Base64 v, or a single block: \"Subscript out of range\" (0x800A0009). A call "
                          "made while the object is in a call: \"Call was rejected\" (0x80010001).",
                .example = "$ varnok DES decodeString hBY54JWPj8aTlBmelKTXlW8hkJxlFkYx key\n"
                           "hello\n"
                           "$ varnok DES decodeString hBY54JWPj8aTlBmelKTXlW8hkJxlFkYx other; echo \"exit $?\"\n"
                           "error 0x80040000: Incorrect size descriptor in DES decryption (varnok.DES)\n"
                           "exit 1\n"})
          .events<DESEvents, DESEventRelay>(&DES::setEvents)
          .event<&DESEvents::Progress>("Progress", 1,
                                       byRef("Percent", "the share of the blocks done, 0 to 100; a handler may change it"))
          .doc({.summary = "Raised during EncodeString and decodeString with the share of the work done, 0 to 100.",
                .details = "Raised synchronously on the calling thread, at most once a block and at most 101 "
                           "times a call: rising values below 100 while the blocks are processed, then 100 "
                           "once more unless the last value (as a handler left it) was already 100. A "
                           "message of 24 bytes raises 0, 33, 66, 100. A handler must not call back into the "
                           "object that raised the event.",
                .result = "",
                .errors = "",
                .example = "$ varnok --json DES decodeString hBY54JWPj8aTlBmelKTXlW8hkJxlFkYx key\n"
                           "{\"result\": \"hello\", \"args\": [\"hBY54JWPj8aTlBmelKTXlW8hkJxlFkYx\", \"key\"], "
                           "\"events\": [{\"Progress\": 0}, {\"Progress\": 33}, {\"Progress\": 66}, {\"Progress\": 100}]}\n"})
          .build();
  return binding;
}

}  // namespace varnok::frame
