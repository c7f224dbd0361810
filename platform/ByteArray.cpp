/*
 * Guards access to the elements: both elements() overloads throw for an absent array, and
 * upperBound() goes through them.
 */
#include "platform/ByteArray.h"

#include "platform/AutomationError.h"

namespace varnok {

std::int32_t ByteArray::upperBound() const {
  // Narrowing before subtracting keeps an empty array's result at -1.
  return static_cast<std::int32_t>(elements().size()) - 1;
}

const std::vector<std::uint8_t>& ByteArray::elements() const {
  if (!elements_) throw PlatformError::raise(PlatformError::kSubscriptOutOfRange);
  return *elements_;
}

std::vector<std::uint8_t>& ByteArray::elements() {
  if (!elements_) throw PlatformError::raise(PlatformError::kSubscriptOutOfRange);
  return *elements_;
}

}  // namespace varnok
