/*
 * Runs calls given as JSON lines and writes one JSON document for each to standard output. A line
 * is parsed and its fields checked, then its object is created or found among the kept ones, and
 * the member is called with values converted only once their declared types are known. Faults in
 * the request itself are thrown as LineError or UsageError and become an error line, while a
 * failed creation or call travels in a CallOutcome and is written like a result. Kept objects are
 * the state that passes from one line to the next.
 */
#include "host/Batch.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "frame/ClassTable.h"
#include "host/Arguments.h"
#include "host/Call.h"
#include "host/CommandLine.h"
#include "host/Output.h"

namespace varnok::host {
namespace {

using nlohmann::json;

// A fault of one line: it gives an error line and the next line runs.
class LineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `binding` is null when the class table does not know the class, which creation through the
// registry allows; `className` is then the name as the request wrote it.
struct KeptObject {
  const frame::ClassBinding* binding;
  std::string className;
  frame::LateBoundObject object;
};

// Goes through the command line's hex: form, so both report bad digits alike. The caller's
// `declared` picks the result: Bytes for {"bytes": ...} and Text for {"packed": ...}, whatever the
// member's parameter is declared as.
Variant hexForm(const json& hex, com::ValueType declared) {
  if (!hex.is_string()) throw LineError("a hex value must be a string of hex digits");
  return parseArgument("hex:" + hex.get<std::string>(), declared);
}

std::int32_t int32Of(const json& value) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  // Unsigned values are compared as unsigned, because reading a large one as int64 would wrap:
  // 18446744073709551615 would turn into -1 and pass as in range.
  const bool fits = value.is_number_unsigned()
                        ? value.get<std::uint64_t>() <= kMax
                        : value.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                              value.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
  if (!fits) throw LineError(value.dump() + " is out of range: a 32-bit integer is -2147483648 to 2147483647");
  return static_cast<std::int32_t>(value.get<std::int64_t>());
}

// One argument or property value of a request, shaped for the declared type.
Variant valueOf(const json& value, com::ValueType declared) {
  // The JSON spelling picks the type: 5 is a 32-bit integer, 5.0 a double. The declared type
  // shapes strings only.
  switch (value.type()) {
    case json::value_t::string: {
      const std::string word = value.get<std::string>();
      if (word == "file:-") throw LineError("file:- cannot be read in --batch: standard input holds the calls");
      return parseArgument(word, declared);
    }
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return int32Of(value);
    case json::value_t::number_float: return value.get<double>();
    case json::value_t::boolean: return value.get<bool>();
    case json::value_t::null: return Variant(NullValue{});
    case json::value_t::object:
      // The key must be the only one; an object with a second key falls to the error below.
      if (value.size() == 1 && value.contains("bytes")) {
        return value["bytes"].is_null() ? Variant(ByteArray::absent()) : hexForm(value["bytes"], com::ValueType::Bytes);
      }
      if (value.size() == 1 && value.contains("packed")) return hexForm(value["packed"], com::ValueType::Text);
      break;
    default: break;
  }
  throw LineError("a value must be a string, a number, true, false, null, {\"bytes\": HEX} or {\"packed\": HEX}, got " +
                  value.dump());
}

// An empty result means the field is absent, since a field that is present but empty is refused.
// Callers rely on this to test for a missing field with empty().
std::string textField(const json& request, const char* name) {
  if (!request.contains(name)) return {};
  // Reading a missing key of a const json is undefined, so the contains test above has to come
  // first.
  if (!request[name].is_string() || request[name].get<std::string>().empty()) {
    throw LineError(std::string("\"") + name + "\" must be a non-empty string");
  }
  return request[name].get<std::string>();
}

// Lives for the whole input, so that an object kept by one line is there for the next.
class Batch {
 public:
  explicit Batch(bool registered) : registered_(registered) {}

  // Runs one line; false when it failed.
  bool runLine(const std::string& line, std::size_t number) {
    // Failures of the called object do not arrive here: callMember and create catch
    // AutomationError and put it in the outcome. What is caught here are faults of the request,
    // which have no result to show.
    try {
      return runRequest(parse(line), number);
    } catch (const LineError& error) {
      report(number, error.what());
    } catch (const UsageError& error) {
      report(number, error.what());
    }
    return false;
  }

 private:
  static json parse(const std::string& line) {
    json request;
    try {
      request = json::parse(line);
    } catch (const json::parse_error& error) {
      throw LineError(std::string("not JSON: ") + error.what());
    }
    if (!request.is_object()) throw LineError("a call must be a JSON object");
    for (const auto& [key, value] : request.items()) {
      // An unknown field is refused, not ignored, so a misspelt "arg" cannot run the call without
      // its arguments.
      if (key != "class" && key != "member" && key != "args" && key != "set" && key != "object") {
        throw LineError("unknown field \"" + key + "\" (class, member, args, set, object)");
      }
    }
    // runRequest iterates over both fields without looking at their types again, so they are
    // settled here.
    if (request.contains("args") && !request["args"].is_array()) throw LineError("\"args\" must be an array");
    if (request.contains("set") && !request["set"].is_object()) throw LineError("\"set\" must be an object");
    return request;
  }

  bool runRequest(const json& request, std::size_t number) {
    const std::string memberName = textField(request, "member");
    if (memberName.empty()) throw LineError("\"member\" is missing");
    const json args = request.value("args", json::array());
    std::vector<PropertySet> sets;
    const json properties = request.value("set", json::object());
    for (const auto& property : properties.items()) {
      // Conversion waits until applySet has found the property's declared type. A json object
      // sorts its keys, so properties are written in key order, not in the order of the line:
      // {"b": 1, "a": 2} sets a first.
      sets.push_back({property.key(), [value = property.value()](com::ValueType declared) { return valueOf(value, declared); }});
    }
    // Also put off until the member is looked up. `args` is held by reference, so the maker must
    // not be used after this request.
    const ArgumentMaker makeArguments = [&args](const std::optional<com::FuncDesc>& member) {
      return typedArguments(args.size(), member,
                            [&args](std::size_t i, com::ValueType declared) { return valueOf(args[i], declared); });
    };

    CallOutcome outcome;  // the creation's failure, unless the call runs
    if (request.contains("object")) {
      // On null, `outcome` already holds the creation's failure, and it is written below like that
      // of a failed call.
      if (KeptObject* target = objectFor(request, makeArguments, outcome)) {
        outcome = callMember(target->object, target->binding, memberName, makeArguments, sets, nullptr);
      }
    } else if (auto created = create(request, makeArguments, outcome)) {
      outcome = callMember(*created, frame::findClass(textField(request, "class")), memberName, makeArguments,
                           sets, nullptr);
    }
    writeJsonDocument(outcome.result, outcome.failure ? &*outcome.failure : nullptr, outcome.args, outcome.events,
                      [](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); });
    // Flushed for each line, so a program that waits for one answer before sending the next call
    // is not left waiting.
    std::fflush(stdout);
    // Hints go to standard error, which keeps standard output at one document for each call.
    if (!outcome.hint.empty()) std::fprintf(stderr, "varnok: line %zu: %s\n", number, outcome.hint.c_str());
    return !outcome.failure;
  }

  // The kept object the request names, created and kept at its first use; null when creating it
  // failed (`failed` then holds the outcome).
  KeptObject* objectFor(const json& request, const ArgumentMaker& makeArguments, CallOutcome& failed) {
    const std::string name = textField(request, "object");
    const std::string className = textField(request, "class");
    if (auto kept = objects_.find(name); kept != objects_.end()) {
      // A class given again for a kept object is checked by name first; another spelling passes
      // when it finds the same binding.
      if (!className.empty() && !frame::sameName(className, kept->second.className) &&
          frame::findClass(className) != kept->second.binding) {
        throw LineError("object \"" + name + "\" is of class " + kept->second.className + ", not " + className);
      }
      return &kept->second;
    }
    if (className.empty()) throw LineError("object \"" + name + "\" is new: \"class\" must name its class");
    std::optional<frame::LateBoundObject> created = create(request, makeArguments, failed);
    // Nothing is kept on failure, so a later line may use the same name and try the creation
    // again.
    if (!created) return nullptr;
    const frame::ClassBinding* binding = frame::findClass(className);
    KeptObject kept{binding, binding != nullptr ? binding->name : className, std::move(*created)};
    // The name was not found above, so this inserts. Pointers to std::map elements stay valid when
    // others are added.
    return &objects_.emplace(name, std::move(kept)).first->second;
  }

  // Touches `failed` only when it returns nullopt. A missing class name is a fault of the line and
  // throws instead.
  std::optional<frame::LateBoundObject> create(const json& request, const ArgumentMaker& makeArguments,
                                               CallOutcome& failed) const {
    const std::string className = textField(request, "class");
    if (className.empty()) throw LineError("\"class\" is missing");
    // May be null; createObject then goes by the name alone through the registry, or fails without
    // it.
    const frame::ClassBinding* binding = frame::findClass(className);
    try {
      return createObject(registered_, className, binding);
    } catch (const AutomationError& error) {
      failed = creationFailed(error, className, binding, makeArguments);
      return std::nullopt;
    }
  }

  // The message can quote bytes of the line that are not valid UTF-8. The replace handler writes
  // U+FFFD for them, where the default one would throw.
  static void report(std::size_t number, const std::string& what) {
    // Spaced as the call documents are.
    const std::string description =
        json("line " + std::to_string(number) + ": " + what).dump(-1, ' ', false, json::error_handler_t::replace);
    const std::string text = "{\"error\": {\"description\": " + description + ", \"source\": \"varnok --batch\"}}\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }

  bool registered_;
  std::map<std::string, KeptObject> objects_;
};

}  // namespace

// Blank lines count towards `number`, so "line N" matches the input as an editor shows it.
int runBatch(std::istream& input, bool registered) {
  Batch batch(registered);
  bool allSucceeded = true;
  std::size_t number = 0;
  for (std::string line; std::getline(input, line);) {
    ++number;
    // getline leaves the carriage return of a CRLF line ending in place.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    // runLine stands first so that it is called even after a failure; the other way round, &&
    // would skip each line that follows a failed one.
    allSucceeded = batch.runLine(line, number) && allSucceeded;
  }
  return allSucceeded ? 0 : kCallFailed;
}

}  // namespace varnok::host
