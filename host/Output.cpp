/*
 * Renders a call's outcome in three forms: readable text, the hex of the value's storage, and
 * JSON. Each form has a switch over the variant's type, and the JSON one also serves the arguments
 * and events that jsonDocument gathers around the result or error. JSON is put together as
 * strings, so each piece must already be valid JSON when it is joined. Text goes through
 * jsonUnits, which works on UTF-16 units and keeps lone surrogates that a trip through UTF-8 would
 * lose.
 */
#include "host/Output.h"

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/Convert.h"

namespace varnok::host {
namespace {

std::string hexOf(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0x0F]);
  }
  return hex;
}

// The bytes come out in memory order, lowest first: the 32-bit integer 1 gives "01000000".
template <typename T>
std::string littleEndianHex(T value) {
  std::uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));  // the host is little-endian, as the platform is
  return hexOf(bytes);
}

// For text that is already UTF-8. The replace handler puts U+FFFD in place of invalid bytes, where
// the default one would throw.
std::string jsonString(std::string_view utf8) {
  return nlohmann::json(std::string(utf8)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Appends `c` as UTF-8: U+00E9 becomes 0xC3 0xA9. Surrogates are not checked for here, so the
// caller has to keep them out.
void appendCodePoint(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | c >> 6));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | c >> 12));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | c >> 18));
    out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void appendEscape(std::string& out, char16_t unit) {
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(unit));
  out += escape;
}

// A JSON string of UTF-16 code units: pairs as their character in UTF-8, a lone surrogate as an
// escape (JSON can carry it that way, UTF-8 cannot).
std::string jsonUnits(std::u16string_view units) {
  std::string out = "\"";
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
      // low half is then skipped, or it would be written again as a lone one.
      appendCodePoint(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (unit == u'"') {
      out += "\\\"";
    } else if (unit == u'\\') {
      out += "\\\\";
    } else if (unit == u'\n') {
      out += "\\n";
    } else if (unit == u'\r') {
      out += "\\r";
    } else if (unit == u'\t') {
      out += "\\t";
    } else if (high || low || unit < 0x20) {
      // A low surrogate that gets here had no high one before it, as pairs are consumed above.
      // JSON also forbids raw control characters below 0x20.
      appendEscape(out, unit);
    } else {
      appendCodePoint(out, unit);
    }
  }
  return out + "\"";
}

// The library writes NaN and the infinities as null, since JSON has no number for them.
std::string jsonNumber(double value) { return nlohmann::json(value).dump(); }

std::string jsonObject(const ObjectRef& object) {
  if (!object) return "null";
  if (const auto* error = dynamic_cast<const ErrorObject*>(object.get())) {
    return "{\"object\": \"error\", \"number\": " + std::to_string(error->number) +
           ", \"description\": " + jsonUnits(error->description.units()) + "}";
  }
  return "{\"object\": \"object\"}";
}

// Items are joined as they are, without quoting; no items give "[]".
std::string jsonList(std::span<const std::string> items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  return out + "]";
}

std::string jsonArgs(std::span<const Variant> args) {
  std::vector<std::string> items;
  for (const Variant& arg : args) items.push_back(jsonValue(arg));
  return jsonList(items);
}

std::string jsonEvents(std::span<const RaisedEvent> events) {
  std::vector<std::string> items;
  for (const RaisedEvent& event : events) {
    // A single argument stands bare, as in {"name": 5}; none or several become a list, as in
    // {"name": []}. No variant renders as a list itself, so a reader can tell the two apart.
    const std::string value = event.args.size() == 1 ? jsonValue(event.args[0]) : jsonArgs(event.args);
    items.push_back("{" + jsonString(event.name) + ": " + value + "}");
  }
  return jsonList(items);
}

}  // namespace

// Empty prints nothing at all, not even a line end, which sets it apart from an empty text's blank
// line.
std::string humanText(const Variant& value) {
  switch (value.type()) {
    case Variant::Type::Empty: return {};
    case Variant::Type::Null: return "Null\n";
    case Variant::Type::Bytes: {
      const ByteArray& bytes = value.get<ByteArray>();
      return (bytes.isPresent() ? hexOf(bytes.elements()) : "absent") + "\n";
    }
    case Variant::Type::Object: {
      const ObjectRef& object = value.get<ObjectRef>();
      if (!object) return "Nothing\n";
      if (const auto* error = dynamic_cast<const ErrorObject*>(object.get())) {
        return "[error object: " + error->description.toUtf8() + "]\n";
      }
      return "[object]\n";
    }
    // These types leave the switch for the shared conversion to text below.
    case Variant::Type::Int16:
    case Variant::Type::Int32:
    case Variant::Type::Boolean:
    case Variant::Type::Double:
    case Variant::Type::Date:
    case Variant::Type::Text: break;
  }
  return Convert::toText(value).toUtf8() + "\n";
}

// Empty, Null and objects give no output, while an empty text or byte array gives a blank line.
std::string storageHex(const Variant& value) {
  std::string hex;
  switch (value.type()) {
    case Variant::Type::Empty:
    case Variant::Type::Null:
    case Variant::Type::Object: return {};
    case Variant::Type::Int16: hex = littleEndianHex(value.get<std::int16_t>()); break;
    case Variant::Type::Int32: hex = littleEndianHex(value.get<std::int32_t>()); break;
    // An automation Boolean is stored in 16 bits with true as -1, so true gives "ffff" and false
    // "0000".
    case Variant::Type::Boolean: hex = littleEndianHex<std::int16_t>(value.get<bool>() ? -1 : 0); break;
    case Variant::Type::Double: hex = littleEndianHex(value.get<double>()); break;
    case Variant::Type::Date: hex = littleEndianHex(value.get<Date>().value); break;
    case Variant::Type::Text: hex = hexOf(value.get<Text>().storageBytes()); break;
    case Variant::Type::Bytes: {
      const ByteArray& bytes = value.get<ByteArray>();
      hex = bytes.isPresent() ? hexOf(bytes.elements()) : "absent";
      break;
    }
  }
  return hex + "\n";
}

std::string jsonValue(const Variant& value) {
  switch (value.type()) {
    case Variant::Type::Empty:
    case Variant::Type::Null: return "null";
    case Variant::Type::Int16: return std::to_string(value.get<std::int16_t>());
    case Variant::Type::Int32: return std::to_string(value.get<std::int32_t>());
    case Variant::Type::Boolean: return value.get<bool>() ? "true" : "false";
    case Variant::Type::Double: return jsonNumber(value.get<double>());
    case Variant::Type::Date: return jsonNumber(value.get<Date>().value);
    case Variant::Type::Text: {
      const Text& text = value.get<Text>();
      // An odd byte belongs to no whole UTF-16 unit and would be lost in a JSON string, so such a
      // text is shown as the hex of its storage.
      if (text.hasOddByte()) return "{\"packed\": \"" + hexOf(text.storageBytes()) + "\"}";
      return jsonUnits(text.units());
    }
    case Variant::Type::Bytes: {
      const ByteArray& bytes = value.get<ByteArray>();
      // Null marks an absent array; a present but empty one gives an empty string.
      return bytes.isPresent() ? "{\"bytes\": \"" + hexOf(bytes.elements()) + "\"}" : "{\"bytes\": null}";
    }
    case Variant::Type::Object: return jsonObject(value.get<ObjectRef>());
  }
  return "null";
}

// A non-null `error` takes the place of the result, even if one is given. Arguments and events are
// written in both cases, and a call without a result shows null.
std::string jsonDocument(const std::optional<Variant>& result, const AutomationError* error,
                         std::span<const Variant> args, std::span<const RaisedEvent> events) {
  std::string head;
  if (error != nullptr) {
    head = "\"error\": {\"number\": " + std::to_string(error->number()) +
           ", \"description\": " + jsonString(error->description()) +
           ", \"source\": " + jsonString(error->source()) + "}";
  } else {
    head = "\"result\": " + (result ? jsonValue(*result) : std::string("null"));
  }
  return "{" + head + ", \"args\": " + jsonArgs(args) + ", \"events\": " + jsonEvents(events) + "}\n";
}

std::string errorLine(const AutomationError& error) {
  char number[16];
  // The cast shows a negative number as its 32-bit pattern: -2147024809 prints as 0x80070057. That
  // is ten characters and a NUL, within the 16.
  std::snprintf(number, sizeof number, "0x%08X", static_cast<std::uint32_t>(error.number()));
  std::string line = "error " + std::string(number) + ": " + error.description();
  if (!error.source().empty()) line += " (" + error.source() + ")";
  return line + "\n";
}

}  // namespace varnok::host
