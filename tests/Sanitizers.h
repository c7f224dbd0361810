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

// Why a test that forks while other threads allocate does not run under AddressSanitizer: the
// tool's allocator takes no part in fork, so a child can inherit one of its locks held by a thread
// that the child does not have, and hang in its first allocation.
inline constexpr const char* kForkWhileAllocatingUnderAddressSanitizer =
    "AddressSanitizer's allocator is not fork-safe: a child forked while other threads allocate "
    "can hang in its first allocation";

}  // namespace varnok::test
