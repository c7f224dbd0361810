// Lead bytes of double-byte code pages come from ICU's table of "starter" bytes.
#include <unicode/ucnv.h>

#include <string>

#include "platform/CodePageLayout.h"
#include "platform/posix/IcuConverters.h"

namespace varnok::AnsiCharacters {

// Asks ICU for the converter named "windows-" plus the number, "windows-932" for 932. The default
// layout comes back when it cannot be opened, is not multi-byte with at most two bytes a
// character, or yields no starters.
CodePageLayout layoutOf(std::uint32_t codePage) {
  CodePageLayout layout;
  UErrorCode status = U_ZERO_ERROR;
  const IcuConverters::Converter opened =
      IcuConverters::open(("windows-" + std::to_string(codePage)).c_str(), status);
  if (U_FAILURE(status)) return layout;
  UConverter* converter = opened.get();
  if (ucnv_getType(converter) == UCNV_MBCS && ucnv_getMaxCharSize(converter) == 2) {
    UBool starters[256] = {};
    ucnv_getStarters(converter, starters, &status);
    if (U_SUCCESS(status)) {
      layout.kind = CodePageLayout::Kind::DoubleByte;
      // Entries below 0x80 keep their default, whatever ICU reports.
      for (unsigned byte = 0x80; byte < 256; ++byte) layout.leadByte[byte] = starters[byte] != 0;
    }
  }
  return layout;
}

}  // namespace varnok::AnsiCharacters
