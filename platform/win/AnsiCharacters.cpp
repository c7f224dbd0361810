// Lead bytes of double-byte code pages from the platform's code-page information (GetCPInfo).
#include <windows.h>

#include "platform/CodePageLayout.h"

namespace varnok::AnsiCharacters {

CodePageLayout layoutOf(std::uint32_t codePage) {
  CodePageLayout layout;
  CPINFO info{};
  if (!GetCPInfo(codePage, &info) || info.MaxCharSize != 2) return layout;
  layout.kind = CodePageLayout::Kind::DoubleByte;
  // LeadByte holds pairs of first and last byte of each range, ended by a pair of zeros.
  for (std::size_t i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i] != 0; i += 2) {
    for (unsigned byte = info.LeadByte[i]; byte <= info.LeadByte[i + 1]; ++byte) {
      layout.leadByte[byte] = true;
    }
  }
  return layout;
}

}  // namespace varnok::AnsiCharacters
