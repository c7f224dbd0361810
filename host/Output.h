// How the varnok command shows values: for people, as hex, and as JSON.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/AutomationError.h"
#include "platform/Variant.h"

namespace varnok::host {

// One event a call raised: its name and its arguments as the last sink saw them.
struct RaisedEvent {
  std::string name;
  std::vector<Variant> args;
};

// Where output goes, piece by piece: a large text is written as it is converted, a piece of at
// most 64 Ki code units at a time, so that what it becomes is never held whole beside it.
using Sink = std::function<void(std::string_view)>;

// For people: a text as UTF-8, a byte array as lowercase hex ("absent" for an absent one),
// Booleans True/False, numbers and dates as text. Empty writes nothing; otherwise the output
// ends with a newline.
void writeHuman(const Variant& value, const Sink& out);

// The value's storage bytes as lowercase hex plus a newline: a text's UTF-16LE storage with any
// odd byte, a byte array's elements ("absent" for an absent array), numbers in little-endian.
void writeStorageHex(const Variant& value, const Sink& out);

// One JSON value: a text as a string of its UTF-16 code units (lone surrogates as \uXXXX) when
// its byte length is even, else {"packed": "hex"}; a byte array {"bytes": "hex"} or
// {"bytes": null}; numbers and dates as numbers; Booleans; Empty, Null and Nothing as null.
void writeJsonValue(const Variant& value, const Sink& out);

// The --json document of a call: {"result": ..., "args": [...], "events": [...]} on success,
// {"error": {"number": n, "description": "...", "source": "..."}, "args": ..., "events": ...}
// on failure, followed by a newline.
void writeJsonDocument(const std::optional<Variant>& result, const AutomationError* error,
                       std::span<const Variant> args, std::span<const RaisedEvent> events,
                       const Sink& out);

// "error 0x800A0009: Subscript out of range (varnok.Base64)".
std::string errorLine(const AutomationError& error);

}  // namespace varnok::host
