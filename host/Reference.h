// The reference of every class and member, written from the member tables: docs/reference.md
// ("varnok reference") and the manual page's section of the classes ("varnok reference --man").
// Tests compare both with the committed files, so the files cannot drift from the tables.
#pragma once

#include <string>

namespace varnok::host {

// The whole of docs/reference.md.
std::string referenceMarkdown();

// The manual page's CLASSES section, in roff: each class with a summary of each member.
std::string referenceManSection();

}  // namespace varnok::host
