#include "host/Output.h"

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/Convert.h"

namespace varnok::host {
namespace {

// The code units a large text is converted and written by at a time.
constexpr std::size_t kPieceUnits = std::size_t{64} * 1024;

constexpr bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// Calls `each` with consecutive pieces of `units`, at most kPieceUnits long, never splitting a
// surrogate pair, so that each piece converts as it would within the whole text.
void forEachPiece(std::u16string_view units, const std::function<void(std::u16string_view)>& each) {
  std::size_t start = 0;
  while (start < units.size()) {
    std::size_t end = std::min(units.size(), start + kPieceUnits);
    if (end < units.size() && isHighSurrogate(units[end - 1])) --end;
    each(units.substr(start, end - start));
    start = end;
  }
}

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

// The inside of a JSON string of UTF-16 code units: pairs as their character in UTF-8, a lone
// surrogate as an escape (JSON can carry it that way, UTF-8 cannot).
std::string jsonUnitsInside(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    const bool high = isHighSurrogate(unit);
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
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
      appendEscape(out, unit);
    } else {
      appendCodePoint(out, unit);
    }
  }
  return out;
}

void writeJsonUnits(std::u16string_view units, const Sink& out) {
  out("\"");
  forEachPiece(units, [&](std::u16string_view piece) { out(jsonUnitsInside(piece)); });
  out("\"");
}

std::string jsonUnits(std::u16string_view units) {
  return "\"" + jsonUnitsInside(units) + "\"";
}

// A text's storage bytes as hex, piece by piece: its units' bytes, then any odd byte.
void writeTextStorageHex(const Text& text, const Sink& out) {
  forEachPiece(text.units(), [&](std::u16string_view piece) {
    out(hexOf({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size() * 2}));
  });
  if (text.hasOddByte()) {
    const std::uint8_t odd = text.oddByte();
    out(hexOf({&odd, 1}));
  }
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

// A JSON list of `items`, each written by `each`.
template <typename Item, typename Write>
void writeJsonList(std::span<const Item> items, const Sink& out, Write each) {
  out("[");
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out(", ");
    each(items[i]);
  }
  out("]");
}

void writeJsonArgs(std::span<const Variant> args, const Sink& out) {
  writeJsonList(args, out, [&](const Variant& arg) { writeJsonValue(arg, out); });
}

void writeJsonEvents(std::span<const RaisedEvent> events, const Sink& out) {
  writeJsonList(events, out, [&](const RaisedEvent& event) {
    out("{" + jsonString(event.name) + ": ");
    if (event.args.size() == 1) {
      writeJsonValue(event.args[0], out);
    } else {
      writeJsonArgs(event.args, out);
    }
    out("}");
  });
}

}  // namespace

void writeHuman(const Variant& value, const Sink& out) {
  switch (value.type()) {
    case Variant::Type::Empty: return;
    case Variant::Type::Null: out("Null\n"); return;
    case Variant::Type::Bytes: {
      const ByteArray& bytes = value.get<ByteArray>();
      out(bytes.isPresent() ? hexOf(bytes.elements()) : "absent");
      out("\n");
      return;
    }
    case Variant::Type::Object: {
      const ObjectRef& object = value.get<ObjectRef>();
      if (!object) {
        out("Nothing\n");
      } else if (const auto* error = dynamic_cast<const ErrorObject*>(object.get())) {
        out("[error object: " + error->description.toUtf8() + "]\n");
      } else {
        out("[object]\n");
      }
      return;
    }
    case Variant::Type::Text:
      forEachPiece(value.get<Text>().units(),
                   [&](std::u16string_view piece) { out(Text(piece).toUtf8()); });
      out("\n");
      return;
    case Variant::Type::Int16:
    case Variant::Type::Int32:
    case Variant::Type::Boolean:
    case Variant::Type::Double:
    case Variant::Type::Date: break;
  }
  out(Convert::toText(value).toUtf8() + "\n");
}

void writeStorageHex(const Variant& value, const Sink& out) {
  switch (value.type()) {
    case Variant::Type::Empty:
    case Variant::Type::Null:
    case Variant::Type::Object: return;
    case Variant::Type::Int16: out(littleEndianHex(value.get<std::int16_t>())); break;
    case Variant::Type::Int32: out(littleEndianHex(value.get<std::int32_t>())); break;
    case Variant::Type::Boolean: out(littleEndianHex<std::int16_t>(value.get<bool>() ? -1 : 0)); break;
    case Variant::Type::Double: out(littleEndianHex(value.get<double>())); break;
    case Variant::Type::Date: out(littleEndianHex(value.get<Date>().value)); break;
    case Variant::Type::Text: writeTextStorageHex(value.get<Text>(), out); break;
    case Variant::Type::Bytes: {
      const ByteArray& bytes = value.get<ByteArray>();
      out(bytes.isPresent() ? hexOf(bytes.elements()) : "absent");
      break;
    }
  }
  out("\n");
}

void writeJsonValue(const Variant& value, const Sink& out) {
  switch (value.type()) {
    case Variant::Type::Empty:
    case Variant::Type::Null: out("null"); return;
    case Variant::Type::Int16: out(std::to_string(value.get<std::int16_t>())); return;
    case Variant::Type::Int32: out(std::to_string(value.get<std::int32_t>())); return;
    case Variant::Type::Boolean: out(value.get<bool>() ? "true" : "false"); return;
    case Variant::Type::Double: out(jsonNumber(value.get<double>())); return;
    case Variant::Type::Date: out(jsonNumber(value.get<Date>().value)); return;
    case Variant::Type::Text: {
      const Text& text = value.get<Text>();
      if (!text.hasOddByte()) {
        writeJsonUnits(text.units(), out);
        return;
      }
      out("{\"packed\": \"");
      writeTextStorageHex(text, out);
      out("\"}");
      return;
    }
    case Variant::Type::Bytes: {
      const ByteArray& bytes = value.get<ByteArray>();
      out(bytes.isPresent() ? "{\"bytes\": \"" + hexOf(bytes.elements()) + "\"}" : "{\"bytes\": null}");
      return;
    }
    case Variant::Type::Object: out(jsonObject(value.get<ObjectRef>())); return;
  }
  out("null");
}

void writeJsonDocument(const std::optional<Variant>& result, const AutomationError* error,
                       std::span<const Variant> args, std::span<const RaisedEvent> events,
                       const Sink& out) {
  if (error != nullptr) {
    out("{\"error\": {\"number\": " + std::to_string(error->number()) +
        ", \"description\": " + jsonString(error->description()) +
        ", \"source\": " + jsonString(error->source()) + "}");
  } else {
    out("{\"result\": ");
    if (result) {
      writeJsonValue(*result, out);
    } else {
      out("null");
    }
  }
  out(", \"args\": ");
  writeJsonArgs(args, out);
  out(", \"events\": ");
  writeJsonEvents(events, out);
  out("}\n");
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
