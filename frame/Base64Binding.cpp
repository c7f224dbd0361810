// The late-bound face of Base64: the members of _Base64 in slot order.
#include "encodings/Base64.h"
#include "frame/Binding.h"

namespace varnok::frame {

// Ties four Base64 members to the names, numbers and help texts by which they are called from
// outside C++. One chained expression builds the whole table: a method step takes the member
// pointer as a template argument, so a renamed or removed member stops the build, while the quoted
// name beside it is plain text and no compiler check links the two. The numbers run from
// 0x60030000 to 0x60030003 in the order of the chain. EncodeBytes, SupportedPaths and UsePath are
// not bound here, so they stay reachable from C++ alone.
const ClassBinding& Base64Binding() {
  // Being a function-local static, the table is built on the first call, and the language makes
  // concurrent first callers wait for that one construction; if building throws, the next call
  // tries again. A doc step names no member, so its place right after a method step is what pairs
  // them: move both together. The help texts restate the rules of Base64.h and must change with
  // them. Their examples can be checked by hand: "1tA=" holds the digits 53, 45, 0, whose bits
  // 110101 101101 000000 give the bytes D6 D0, the character 中 in code page 936; "5Lit" gives E4
  // B8 AD, the same character in UTF-8.
  static const ClassBinding binding =
      ClassBuilder<Base64>("Base64", ids::kBase64)
          .about("Base64 text (the standard alphabet, \"=\" padding, one unbroken line) from bytes and "
                 "back. The two text members go through the active ANSI code page.")
          .method<&Base64::decodeBase64String>("decodeBase64String", 0x60030000,
                                               byRef("str2decode", "the Base64 text; left as it came"))
          .doc({.summary = "Decodes Base64 text and reads the bytes as a text in the active ANSI code page.",
                .details = "The bytes are those decodeBase64Byte gives, converted from the ANSI code page "
                           "(1252 unless the host or --codepage sets another). A text that decodeBase64Byte "
                           "refuses, and the empty text, give the empty text. For UTF-8 bytes use "
                           "decodeBase64Byte and UTF8.Decode instead.",
                .result = "text: the decoded bytes read in the ANSI code page; the empty text for a refused text.",
                .errors = "None of its own.",
                .example = "$ varnok Base64 decodeBase64String QUJD\n"
                           "ABC\n"
                           "$ varnok --codepage 936 Base64 decodeBase64String 1tA=\n"
                           "中\n"})
          .method<&Base64::decodeBase64Byte>("decodeBase64Byte", 0x60030001,
                                             byRef("str2decode", "the Base64 text; left as it came"))
          .doc({.summary = "Decodes Base64 text to bytes; a text it refuses gives an absent array, not an error.",
                .details = "CR LF pairs are removed first; any other character outside the alphabet (a "
                           "space, a lone CR or LF, \"-\", \"_\") refuses the whole text. Letter case counts. "
                           "A pad ends only its own group, so \"QQ==QUJD\" gives 41 41 42 43; a last group "
                           "of fewer than four characters is completed with zero digits and gives three "
                           "bytes (\"QQ\" gives 41 00 00). The result is never an empty array: the empty "
                           "text gives an absent one.",
                .result = "byte array: the decoded bytes; absent (--json shows {\"bytes\": null}) for a "
                          "refused or empty text.",
                .errors = "None: a refused text shows only in the absent result.",
                .example = "$ varnok Base64 decodeBase64Byte QQ==QUJD\n"
                           "41414243\n"
                           "$ varnok --json Base64 decodeBase64Byte \"QUJD QUJD\"\n"
                           "{\"result\": {\"bytes\": null}, \"args\": [\"QUJD QUJD\"], \"events\": []}\n"})
          .method<&Base64::EncodeBase64Byte>("EncodeBase64Byte", 0x60030002,
                                             byRef("sValue", "the bytes to encode; left as they came"))
          .doc({.summary = "Encodes bytes as Base64 text: one line, padded with \"=\" to whole groups of four.",
                .details = "Every element of the array is encoded; n bytes give 4 × ceil(n / 3) characters "
                           "with no line break however long the text grows.",
                .result = "text: the Base64 form; the empty text for an empty array.",
                .errors = "An absent array: \"Subscript out of range\" (0x800A0009). A text or number "
                          "where the bytes belong: \"Type mismatch\" (0x800A000D).",
                .example = "$ varnok Base64 EncodeBase64Byte hex:414243\n"
                           "QUJD\n"
                           "$ varnok Base64 EncodeBase64Byte hex:41\n"
                           "QQ==\n"})
          .method<&Base64::EncodeBase64String>("EncodeBase64String", 0x60030003,
                                               byRef("str2Encode", "the text to encode; left as it came"))
          .doc({.summary = "Encodes the ANSI bytes of a text as Base64.",
                .details = "The text is converted to the active ANSI code page first (1252 unless the host "
                           "or --codepage sets another); a character the code page lacks becomes its "
                           "default character (\"?\" in 1252). For the UTF-8 bytes of a text choose code "
                           "page 65001.",
                .result = "text: the Base64 form of the text's ANSI bytes; the empty text for the empty text.",
                .errors = "None of its own.",
                .example = "$ varnok Base64 EncodeBase64String \"Hello, world\"\n"
                           "SGVsbG8sIHdvcmxk\n"
                           "$ varnok --codepage 936 Base64 EncodeBase64String 中\n"
                           "1tA=\n"
                           "$ varnok --codepage 65001 Base64 EncodeBase64String 中\n"
                           "5Lit\n"})
          .build();
  // The reference names the same object on every call and, as the static has static storage
  // duration, stays valid until the statics are destroyed at program exit, so a caller may keep it
  // without copying and must not delete it. It is const because all callers share the one table.
  return binding;
}

}  // namespace varnok::frame
