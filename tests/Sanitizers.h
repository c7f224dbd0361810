// Whether the test program runs under AddressSanitizer, for the few tests whose subject the tool
// itself changes (memory figures, fork children of threaded processes).
#pragma once

namespace varnok::test {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

}  // namespace varnok::test
