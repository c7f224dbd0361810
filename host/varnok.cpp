// varnok: calls a member of a library class from the command line, late-bound, the way a
// scripting host does.
//
//   varnok [OPTIONS] CLASS MEMBER [ARG...]
//   varnok --list
//   varnok describe CLASS [MEMBER]
//   varnok reference [--man]
//   varnok --batch
//   varnok register | unregister
//
// Options come before CLASS; everything after MEMBER is an argument, even when it starts with "-".
// Exit status: 0 success, 1 an error of the call (dispatch errors included), 2 a usage error of
// the command line.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "frame/ClassTable.h"
#include "frame/Exports.h"
#include "frame/LateBound.h"
#include "frame/MemberText.h"
#include "frame/Objects.h"
#include "host/Arguments.h"
#include "host/Batch.h"
#include "host/Call.h"
#include "host/CommandLine.h"
#include "host/Output.h"
#include "host/ProgressBar.h"
#include "host/Reference.h"
#include "platform/AutomationError.h"
#include "platform/CodePage.h"
#include "platform/Convert.h"
#include "platform/CreateObject.h"
#include "platform/Registry.h"

namespace varnok::host {
namespace {

std::string paramText(const com::ParamDesc& param) {
  return std::string(param.name) + ": " + com::typeName(param.type) +
         (param.passing == com::Passing::ByReference ? ", by reference" : ", by value");
}

// The kind is compared for equality, so a property's read and write entries, which are separate
// members, get rows that can be told apart; a method gets no suffix.
std::string memberText(const com::FuncDesc& member) {
  std::string name(member.name);
  if (member.kind == com::kInvokePropertyGet) name += " (read)";
  if (member.kind == com::kInvokePropertyPut) name += " (write)";
  return name;
}

void printInterface(const frame::InterfaceBinding& interface) {
  std::printf("interface %s %s, %s\n", interface.name.c_str(), interface.iid.toString().c_str(),
              interface.kind == com::TypeKind::Dual ? "dual" : "dispatch only");
  std::vector<std::vector<std::string>> rows{{"dispatch id", "member", "parameters", "result"}};
  for (const frame::MemberBinding& binding : interface.members) {
    const com::FuncDesc member = binding.describe();
    const std::string id = frame::dispatchIdText(member.id);
    std::string params;
    for (const com::ParamDesc& param : member.params) {
      params += (params.empty() ? "" : "; ") + paramText(param);
    }
    rows.push_back({id, memberText(member), params.empty() ? "none" : params, com::typeName(member.result)});
  }
  std::vector<std::size_t> widths(4, 0);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  for (const auto& row : rows) {
    std::printf("  %-*s  %-*s  %-*s  %s\n", static_cast<int>(widths[0]), row[0].c_str(),
                static_cast<int>(widths[1]), row[1].c_str(), static_cast<int>(widths[2]),
                row[2].c_str(), row[3].c_str());
  }
}

// Each member's and event's one-line summary, under the interface tables.
void printSummaries(const frame::ClassBinding& binding) {
  std::vector<frame::DocumentedMember> members = frame::documentedMembers(binding.defaultInterface);
  if (binding.events) {
    for (const frame::DocumentedMember& event : frame::documentedMembers(binding.events->interface)) {
      members.push_back(event);
    }
  }
  std::size_t width = 0;
  for (const frame::DocumentedMember& member : members) width = std::max(width, member.main().name.size());
  for (const frame::DocumentedMember& member : members) {
    std::printf("  %-*s  %s\n", static_cast<int>(width), std::string(member.main().name).c_str(),
                std::string(member.doc().summary).c_str());
  }
}

// The member of `binding` called `name` (a method, property or event), in any letter case.
std::optional<std::pair<frame::DocumentedMember, bool>> findDocumented(const frame::ClassBinding& binding,
                                                                       const std::string& name) {
  for (const frame::DocumentedMember& member : frame::documentedMembers(binding.defaultInterface)) {
    if (frame::sameName(name, member.main().name)) return std::pair{member, false};
  }
  if (binding.events) {
    for (const frame::DocumentedMember& member : frame::documentedMembers(binding.events->interface)) {
      if (frame::sameName(name, member.main().name)) return std::pair{member, true};
    }
  }
  return std::nullopt;
}

int describeMember(const frame::ClassBinding& binding, const std::string& name) {
  const auto found = findDocumented(binding, name);
  if (!found) {
    throw UsageError("class " + binding.name + " has no member " + name + " (varnok describe " + binding.name +
                     " lists them)");
  }
  const auto& [member, isEvent] = *found;
  constexpr std::size_t kWidth = 96;
  std::printf("%s.%s\n%s.\n\n%s", binding.name.c_str(), frame::memberSignature(member, isEvent).c_str(),
              frame::memberKindLine(member, isEvent).c_str(), frame::memberNotes(member, kWidth).c_str());
  return 0;
}

int describe(const std::vector<std::string>& words) {
  if (words.size() != 2 && words.size() != 3) throw UsageError("describe takes CLASS and, optionally, MEMBER");
  const frame::ClassBinding* binding = frame::findClass(words[1]);
  if (binding == nullptr) throw UsageError("no class " + words[1] + " (varnok --list shows them)");
  if (words.size() == 3) return describeMember(*binding, words[2]);
  std::printf("class %s (%s) %s\n", binding->name.c_str(), binding->progId().c_str(),
              binding->clsid.toString().c_str());
  printInterface(binding->defaultInterface);
  if (binding->events) {
    std::printf("events ");
    printInterface(binding->events->interface);
  }
  std::printf("\n%s", frame::wrapped(binding->summary, 96).c_str());
  printSummaries(*binding);
  return 0;
}

int reference(const std::vector<std::string>& words) {
  const bool man = words.size() == 2 && words[1] == "--man";
  if (words.size() > 2 || (words.size() == 2 && !man)) throw UsageError("reference takes only --man");
  const std::string text = man ? referenceManSection() : referenceMarkdown();
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

int list() {
  // The temporary strings live until the end of the full expression, so the pointers from c_str
  // stay valid throughout the call.
  std::printf("type library %s %u.%u %s, library version %s\n", std::string(frame::kTypeLibraryName).c_str(),
              frame::kTypeLibraryMajor, frame::kTypeLibraryMinor,
              frame::ids::kTypeLibrary.toString().c_str(), std::string(frame::libraryVersion()).c_str());
  for (const frame::ClassBinding* binding : frame::classTable()) {
    std::printf("%-13s %-20s class %s  %s %s", binding->name.c_str(), binding->progId().c_str(),
                binding->clsid.toString().c_str(), binding->defaultInterface.name.c_str(),
                binding->defaultInterface.iid.toString().c_str());
    // The events part continues the same line; the newline comes after it, whether or not the
    // class has events.
    if (binding->events) {
      std::printf("  events %s %s", binding->events->interface.name.c_str(),
                  binding->events->interface.iid.toString().c_str());
    }
    std::printf("\n");
  }
  return 0;
}

// Serves both "register" and "unregister"; words[0] is the command, so a second word is refused. A
// failed write counts as a failed call, not as a usage error.
int registration(const std::vector<std::string>& words) {
  if (words.size() != 1) throw UsageError(words[0] + " takes no argument");
  const bool add = words[0] == "register";
  if (com::failed(add ? DllRegisterServer() : DllUnregisterServer())) {
    std::fprintf(stderr, "varnok: cannot write the registry %s\n", Registry::location().c_str());
    return kCallFailed;
  }
  std::printf("%s type library %s %u.%u with %zu classes %s %s\n", add ? "registered" : "unregistered",
              std::string(frame::kTypeLibraryName).c_str(), frame::kTypeLibraryMajor,
              frame::kTypeLibraryMinor, frame::classTable().size(), add ? "in" : "from",
              Registry::location().c_str());
  return 0;
}

void printOutcome(OutputForm form, const std::optional<Variant>& result, const AutomationError* error,
                  std::span<const Variant> args, std::span<const RaisedEvent> events) {
  const Sink toStandardOutput = [](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); };
  if (form == OutputForm::Json) {
    writeJsonDocument(result, error, args, events, toStandardOutput);
  } else if (error != nullptr) {
    std::fputs(errorLine(*error).c_str(), stderr);
  } else if (form == OutputForm::Hex) {
    writeStorageHex(*result, toStandardOutput);
  } else {
    writeHuman(*result, toStandardOutput);
  }
}

// The --set assignments of the command line, each NAME=VALUE with VALUE in the argument forms.
std::vector<PropertySet> propertySets(const std::vector<std::string>& assignments) {
  std::vector<PropertySet> sets;
  for (const std::string& assignment : assignments) {
    const std::size_t equals = assignment.find('=');
    if (equals == std::string::npos || equals == 0) {
      throw UsageError("--set needs NAME=VALUE, got \"" + assignment + "\"");
    }
    const std::string word = assignment.substr(equals + 1);
    sets.push_back({assignment.substr(0, equals), [word](com::ValueType declared) { return parseArgument(word, declared); }});
  }
  return sets;
}

int call(const Options& options) {
  if (options.words.size() < 2) throw UsageError("missing MEMBER (varnok --help)");
  const std::string& className = options.words[0];
  const std::string& memberName = options.words[1];
  const std::vector<std::string> words(options.words.begin() + 2, options.words.end());
  const std::vector<PropertySet> sets = propertySets(options.sets);
  const ArgumentMaker makeArguments = [&words](const std::optional<com::FuncDesc>& member) {
    return typedArguments(words.size(), member,
                          [&words](std::size_t i, com::ValueType declared) { return parseArgument(words[i], declared); });
  };

  CallOutcome outcome;
  {
    ProgressBar bar;
    const frame::ClassBinding* binding = frame::findClass(className);
    std::optional<frame::LateBoundObject> object;
    try {
      object.emplace(createObject(options.registered, className, binding));
    } catch (const AutomationError& error) {
      outcome = creationFailed(error, className, binding, makeArguments);
    }
    if (object) outcome = callMember(*object, binding, memberName, makeArguments, sets, &bar);
  }
  printOutcome(options.form(), outcome.result, outcome.failure ? &*outcome.failure : nullptr, outcome.args,
               outcome.events);
  if (!outcome.hint.empty()) std::fprintf(stderr, "%s\n", outcome.hint.c_str());
  return outcome.failure ? kCallFailed : 0;
}

int run(int argc, char** argv) {
  Options options;
  if (std::optional<int> status = parseCommandLine(argc, argv, options)) return *status;
  if (options.codePage && !CodePage::setActive(*options.codePage)) {
    throw UsageError("unknown code page " + std::to_string(*options.codePage));
  }
  if (options.list) {
    if (!options.words.empty()) throw UsageError("--list takes no CLASS");
    return list();
  }
  if (!options.registry.empty()) Registry::setLocation(options.registry);
  if (options.batch) {
    if (!options.words.empty() || !options.sets.empty() || options.json || options.hex) {
      throw UsageError("--batch takes its calls from standard input: no CLASS, --set, --json or --hex");
    }
    return runBatch(std::cin, options.registered);
  }
  if (options.words.empty()) throw UsageError("missing CLASS (varnok --help)");
  if (options.words[0] == "describe") return describe(options.words);
  if (options.words[0] == "reference") return reference(options.words);
  if (options.words[0] == "register" || options.words[0] == "unregister") return registration(options.words);
  return call(options);
}

}  // namespace
}  // namespace varnok::host

namespace {

// Output goes through a buffer, so a full disk or a closed pipe shows only when it is flushed:
// a result that never reached its reader must not end with success.
int checkedOutput(int status) {
  // Cleared so that a value left by some earlier, unrelated call is not reported as the reason for
  // a failed write.
  errno = 0;
  std::cout.flush();  // through the C stream it shares
  // The error flag is tested as well as the flush, because a flush can succeed with nothing left
  // to write after an earlier write was lost.
  const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || std::cout.fail();
  if (!failed) return status;
  // A write that failed earlier (a flush inside the command-line parser) left no reason behind.
  const int error = errno;
  std::fprintf(stderr, "varnok: cannot write the output%s%s\n", error != 0 ? ": " : "",
               error != 0 ? std::strerror(error) : "");
  // An existing failure keeps its own status: 2 stays 2, and only 0 turns into kCallFailed.
  return status == 0 ? varnok::host::kCallFailed : status;
}

}  // namespace

// Errors of a call have already become a status inside call; a UsageError travels up to here. Both
// ways out pass through checkedOutput, so lost output is noticed after a usage error too.
int main(int argc, char** argv) {
  try {
    return checkedOutput(varnok::host::run(argc, argv));
  } catch (const varnok::host::UsageError& error) {
    std::fprintf(stderr, "varnok: %s\n", error.what());
    return checkedOutput(varnok::host::kUsageFailed);
  }
}
