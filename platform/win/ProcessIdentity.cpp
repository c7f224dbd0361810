// Windows processes are never copies of one another.
#include "platform/ProcessIdentity.h"

namespace varnok::ProcessIdentity {

std::uint64_t current() { return 1; }

}  // namespace varnok::ProcessIdentity
