// Test-only hooks of the platform's internet client. The library defines them under this internal
// name and no library header declares them: only the tests can reach them.
#pragma once

#include <functional>
#include <string>

namespace varnok::internet_test_hooks {

// Makes the client trust the certificate authority in `path` (a PEM file) in place of the system's
// trust store; the empty path returns to the system's store. Verification itself stays on.
void trustAuthorityFile(const std::string& path);

// Closes the connections that the client keeps open for later requests.
void closeIdleConnections();

// Runs `inside` while holding every lock of what the transfers of the process share (the idle
// connections, the resolved names and TLS sessions), as a transfer on another thread may hold one.
void whileHoldingSharedLocks(const std::function<void()>& inside);

// Replaces the 60-second connect time-out and the 60 seconds below the floor rate after which a
// transfer fails.
void setTimeouts(long connectSeconds, long stallSeconds);

}  // namespace varnok::internet_test_hooks
