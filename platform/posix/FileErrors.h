// FileErrors: the errors of Files (platform/Files.h) for other POSIX parts of the platform that
// make files themselves.
#pragma once

namespace varnok::Files {

// Raises Files' automation error for `error`, the errno of a failed creation of a file: a missing
// folder is "Path not found", no permission "Path/File access error", and so on.
[[noreturn]] void raiseCreationError(int error);

}  // namespace varnok::Files
