// AutomationError: an error raised to the caller with a 32-bit number, a description and a
// source, the way the automation runtime reports failures.
//
// Errors of the platform's services carry the platform's numbers and texts (see PlatformError).
// A class leaves the source empty; the frame fills in "varnok.<Class>" of the class that raised it
// before the error reaches a host.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/Api.h"

namespace varnok {

class VARNOK_API AutomationError : public std::runtime_error {
 public:
  AutomationError(std::int32_t number, std::string description, std::string source = {});

  std::int32_t number() const { return number_; }
  const std::string& description() const { return description_; }
  const std::string& source() const { return source_; }
  void setSource(std::string source) { source_ = std::move(source); }

 private:
  std::int32_t number_;
  std::string description_;
  std::string source_;
};

// The platform's error numbers, as full 32-bit values (0x800A0000 plus the code script hosts show).
namespace PlatformError {
constexpr std::int32_t fromCode(std::uint32_t code) { return static_cast<std::int32_t>(0x800A0000u + code); }
constexpr std::int32_t kOverflow = fromCode(6);
constexpr std::int32_t kSubscriptOutOfRange = fromCode(9);
constexpr std::int32_t kTypeMismatch = fromCode(13);
constexpr std::int32_t kBadFileNameOrNumber = fromCode(52);
constexpr std::int32_t kFileNotFound = fromCode(53);
constexpr std::int32_t kDiskFull = fromCode(61);
constexpr std::int32_t kPermissionDenied = fromCode(70);
constexpr std::int32_t kPathFileAccessError = fromCode(75);
constexpr std::int32_t kPathNotFound = fromCode(76);
constexpr std::int32_t kObjectNotSet = fromCode(91);
constexpr std::int32_t kWrongArgumentCount = fromCode(450);
constexpr std::int32_t kCannotCreateObject = fromCode(429);
constexpr std::int32_t kObjectDoesNotSupport = fromCode(438);
constexpr std::int32_t kInvalidProcedureCall = fromCode(5);
constexpr std::int32_t kOutOfMemory = fromCode(7);
constexpr std::int32_t kDeviceIoError = fromCode(57);
// The platform's number for a call that an object refuses to take (it is busy with another).
constexpr std::int32_t kCallRejected = static_cast<std::int32_t>(0x80010001u);

// The platform's description text of one of its own error numbers ("Overflow", ...);
// "Application-defined or object-defined error" for numbers it does not know.
VARNOK_API const char* description(std::int32_t number);
// An AutomationError with the platform's number and text and an empty source.
VARNOK_API AutomationError raise(std::int32_t number);
}  // namespace PlatformError

}  // namespace varnok
