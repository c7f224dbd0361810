#include "frame/MemberText.h"

#include <cstdio>
#include <sstream>

namespace varnok::frame {
namespace {

// Columns of a line of UTF-8: every byte that does not continue a character.
std::size_t columns(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

const MemberBinding& withParameters(const DocumentedMember& member) {
  return member.write != nullptr ? *member.write : *member.read;
}

}  // namespace

std::string dispatchIdText(com::DispId id) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<std::uint32_t>(id));
  return text;
}

std::vector<DocumentedMember> documentedMembers(const InterfaceBinding& interface) {
  std::vector<DocumentedMember> members;
  for (const MemberBinding& member : interface.members) {
    const bool isWrite = member.kind == com::kInvokePropertyPut;
    if (isWrite && !members.empty() && members.back().read != nullptr && members.back().write == nullptr &&
        members.back().read->name == member.name && members.back().read->kind == com::kInvokePropertyGet) {
      members.back().write = &member;
    } else if (isWrite) {
      members.push_back({nullptr, &member});
    } else {
      members.push_back({&member, nullptr});
    }
  }
  return members;
}

std::string memberSignature(const DocumentedMember& member, bool isEvent) {
  const MemberBinding& main = member.main();
  if (main.kind == com::kInvokePropertyGet || main.kind == com::kInvokePropertyPut) {
    const com::ValueType type = member.read != nullptr ? member.read->result : member.write->params.at(0).type;
    const char* access = member.read == nullptr ? "write only" : member.write == nullptr ? "read only" : "read and write";
    return std::string(main.name) + ": " + com::typeName(type) + " (property, " + access + ")";
  }
  std::string text = std::string(main.name) + "(";
  for (std::size_t i = 0; i < main.params.size(); ++i) text += (i ? ", " : "") + std::string(main.params[i].name);
  text += ")";
  if (isEvent) return text + " (event)";
  return text + " -> " + (main.result == com::ValueType::None ? "nothing" : com::typeName(main.result));
}

std::string memberKindLine(const DocumentedMember& member, bool isEvent) {
  const MemberBinding& main = member.main();
  const char* kind = isEvent ? "Event" : main.kind == com::kInvokeMethod ? "Method" : "Property";
  return std::string(kind) + ", dispatch id " + dispatchIdText(main.id);
}

std::string wrapped(std::string_view text, std::size_t width, std::string_view indent) {
  std::string out;
  std::string line(indent);
  std::istringstream words{std::string(text)};
  bool lineHasWord = false;
  for (std::string word; words >> word;) {
    if (lineHasWord && columns(line) + 1 + columns(word) > width) {
      out += line + "\n";
      line = std::string(indent);
      lineHasWord = false;
    }
    line += (lineHasWord ? " " : "") + word;
    lineHasWord = true;
  }
  if (lineHasWord) out += line + "\n";
  return out;
}

std::string memberNotes(const DocumentedMember& member, std::size_t width) {
  const MemberDoc& doc = member.doc();
  std::string text = wrapped(doc.summary, width);
  if (!doc.details.empty()) text += "\n" + wrapped(doc.details, width);
  const MemberBinding& typed = withParameters(member);
  if (!typed.params.empty()) {
    text += "\nParameters:\n";
    for (std::size_t i = 0; i < typed.params.size(); ++i) {
      const com::ParamDesc& param = typed.params[i];
      const std::string head = std::string(param.name) + " (" + com::typeName(param.type) +
                               (param.passing == com::Passing::ByReference ? ", by reference)" : ", by value)");
      text += wrapped(head + ": " + std::string(typed.paramDocs.at(i)), width, "  ");
    }
  }
  if (!doc.result.empty()) text += "\n" + wrapped("Result: " + std::string(doc.result), width);
  if (!doc.errors.empty()) text += "\n" + wrapped("Errors: " + std::string(doc.errors), width);
  if (!doc.example.empty()) {
    text += "\nExample:\n";
    std::istringstream lines{std::string(doc.example)};
    for (std::string line; std::getline(lines, line);) text += "  " + line + "\n";
  }
  return text;
}

}  // namespace varnok::frame
