// How the varnok command shows values: for people, as hex, and as JSON.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/AutomationError.h"
#include "platform/Variant.h"

namespace varnok::host {

// One event a call raised: its name and its arguments as the last sink saw them.
struct RaisedEvent {
  std::string name;
  std::vector<Variant> args;
};

// For people: a text as UTF-8, a byte array as lowercase hex ("absent" for an absent one),
// Booleans True/False, numbers and dates as text. Empty gives the empty string; otherwise the
// result ends with a newline.
std::string humanText(const Variant& value);

// The value's storage bytes as lowercase hex plus a newline: a text's UTF-16LE storage with any
// odd byte, a byte array's elements ("absent" for an absent array), numbers in little-endian.
std::string storageHex(const Variant& value);

// One JSON value: a text as a string of its UTF-16 code units (lone surrogates as \uXXXX) when
// its byte length is even, else {"packed": "hex"}; a byte array {"bytes": "hex"} or
// {"bytes": null}; numbers and dates as numbers; Booleans; Empty, Null and Nothing as null.
std::string jsonValue(const Variant& value);

// The --json document of a call: {"result": ..., "args": [...], "events": [...]} on success,
// {"error": {"number": n, "description": "...", "source": "..."}, "args": ..., "events": ...}
// on failure.
std::string jsonDocument(const std::optional<Variant>& result, const AutomationError* error,
                         std::span<const Variant> args, std::span<const RaisedEvent> events);

// "error 0x800A0009: Subscript out of range (varnok.Base64)".
std::string errorLine(const AutomationError& error);

}  // namespace varnok::host
