// The argument forms of the varnok command: how one command-line word becomes a variant.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/Com.h"
#include "platform/Variant.h"

namespace varnok::host {

// A fault of the command line itself (exit status 2).
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The longest `file:` argument, in bytes: 2^30 - 1. Read as UTF-8 text, a longer one could make a
// text whose UTF-16 storage passes the 32-bit byte length of a text; byte arrays are held to the
// same length, so that one bound says what an argument may be.
inline constexpr std::size_t kMostArgumentBytes = (std::size_t{1} << 30) - 1;

// Reads standard input once (at most kMostArgumentBytes, else UsageError); a second "file:-" gets what is left (nothing). Raises UsageError
// when it cannot be read (a folder on standard input).
std::string readStandardInput();

// The variant for `word`, shaped for a parameter declared as `declared` (ValueType::Variant when
// the declaration is unknown):
//   hex:HEX     a byte array; for a text parameter the packed byte text whose storage is HEX
//   file:PATH   the file's bytes; for a text parameter its contents read as UTF-8 (file:- is
//               standard input)
//   int:N       a 32-bit integer
//   date:X      an automation date (a day number, fraction for the time)
//   error:DESC  an error object with description DESC
//   nothing:    a null object reference
//   text:S      the text S
//   anything else: the word itself as text (from UTF-8)
// Raises UsageError for a malformed form, a file that cannot be read or one longer than
// kMostArgumentBytes (found without reading more than one byte past that length).
Variant parseArgument(std::string_view word, com::ValueType declared);

}  // namespace varnok::host
