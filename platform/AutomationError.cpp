/*
 * Builds the errors that the platform's services throw, pairing each known number with its fixed
 * text. raise() looks the text up through description() and hands both to the constructor.
 */
#include "platform/AutomationError.h"

#include <utility>

namespace varnok {

// The base class is initialized first and copies the text before it is moved into description_, so
// what() and description() agree.
AutomationError::AutomationError(std::int32_t number, std::string description, std::string source)
    : std::runtime_error(description),
      number_(number),
      description_(std::move(description)),
      source_(std::move(source)) {}

namespace PlatformError {

const char* description(std::int32_t number) {
  switch (number) {
    case kInvalidProcedureCall: return "Invalid procedure call or argument";
    case kOverflow: return "Overflow";
    case kOutOfMemory: return "Out of memory";
    case kSubscriptOutOfRange: return "Subscript out of range";
    case kTypeMismatch: return "Type mismatch";
    case kBadFileNameOrNumber: return "Bad file name or number";
    case kFileNotFound: return "File not found";
    case kDeviceIoError: return "Device I/O error";
    case kDiskFull: return "Disk full";
    case kPermissionDenied: return "Permission denied";
    case kPathFileAccessError: return "Path/File access error";
    case kPathNotFound: return "Path not found";
    case kObjectNotSet: return "Object variable or With block variable not set";
    case kCannotCreateObject: return "ActiveX component can't create object";
    case kObjectDoesNotSupport: return "Object doesn't support this property or method";
    case kWrongArgumentCount: return "Wrong number of arguments or invalid property assignment";
    // Numbers without a case end here, kCallRejected among them.
    default: return "Application-defined or object-defined error";
  }
}

// Only builds the error and returns it; the caller has to write `throw` in front. The source stays
// empty by the constructor's default.
AutomationError raise(std::int32_t number) { return AutomationError(number, description(number)); }

}  // namespace PlatformError
}  // namespace varnok
