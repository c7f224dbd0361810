// IcuConverters: opening and closing ICU converters, safely for a child forked while other
// threads do it.
//
// ICU takes a lock of its own while it opens or closes a converter (its cache of converter data).
// A child forked while another thread held it would wait for it forever the first time it opens
// a converter. Every converter of the library is opened and closed here, one at a time under a
// lock that fork handlers take around fork, so no thread of the library is inside ICU's lock when
// the process forks. Converting through an open converter takes no lock.
#pragma once

#include <unicode/ucnv.h>

#include <memory>

namespace varnok::IcuConverters {

struct Closer {
  void operator()(UConverter* converter) const;
};
using Converter = std::unique_ptr<UConverter, Closer>;

// The converter called `name` (an ICU converter name), or null with `status` set.
Converter open(const char* name, UErrorCode& status);

}  // namespace varnok::IcuConverters
