#include "host/Reference.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string_view>

#include "frame/ClassTable.h"
#include "frame/MemberText.h"

namespace varnok::host {
namespace {

using frame::DocumentedMember;

// The anchor GitHub and most Markdown renderers give a heading: lower case, letters and digits
// kept, spaces made "-", the rest dropped.
std::string anchor(std::string_view heading) {
  std::string out;
  for (const char c : heading) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0) out += static_cast<char>(std::tolower(byte));
    if (c == ' ' || c == '-') out += '-';
  }
  return out;
}

std::string markdownCell(std::string_view text) {
  std::string out;
  for (const char c : text) out += c == '|' ? std::string("\\|") : std::string(1, c);
  return out;
}

std::string passingName(com::Passing passing) {
  return passing == com::Passing::ByReference ? "by reference" : "by value";
}

void writeMemberMarkdown(std::ostream& out, const frame::ClassBinding& binding, const DocumentedMember& member,
                         bool isEvent) {
  const frame::MemberDoc& doc = member.doc();
  const frame::MemberBinding& typed = member.write != nullptr ? *member.write : *member.read;
  out << "### " << binding.name << "." << member.main().name << "\n\n"
      << "`" << frame::memberSignature(member, isEvent) << "`: " << frame::memberKindLine(member, isEvent)
      << ".\n\n"
      << doc.summary << "\n\n";
  if (!doc.details.empty()) out << doc.details << "\n\n";
  if (!typed.params.empty()) {
    out << "| Parameter | Type | Passing | What it takes |\n|---|---|---|---|\n";
    for (std::size_t i = 0; i < typed.params.size(); ++i) {
      const com::ParamDesc& param = typed.params[i];
      out << "| `" << param.name << "` | " << com::typeName(param.type) << " | " << passingName(param.passing)
          << " | " << markdownCell(typed.paramDocs.at(i)) << " |\n";
    }
    out << "\n";
  }
  if (!doc.result.empty()) out << "Result: " << doc.result << "\n\n";
  if (!doc.errors.empty()) out << "Errors: " << doc.errors << "\n\n";
  std::istringstream lines{std::string(doc.example)};
  for (std::string line; std::getline(lines, line);) out << "    " << line << "\n";
  out << "\n";
}

void writeClassMarkdown(std::ostream& out, const frame::ClassBinding& binding) {
  out << "## " << binding.name << "\n\n"
      << binding.summary << "\n\n"
      << "Programmatic identifier `" << binding.progId() << "`, interface `" << binding.defaultInterface.name
      << "`" << (binding.events ? ", events `" + binding.events->interface.name + "`" : std::string()) << ".\n\n"
      << "| Member | What it does |\n|---|---|\n";
  const auto members = frame::documentedMembers(binding.defaultInterface);
  const auto events = binding.events ? frame::documentedMembers(binding.events->interface)
                                     : std::vector<DocumentedMember>{};
  for (const auto* list : {&members, &events}) {
    for (const DocumentedMember& member : *list) {
      const std::string name = std::string(member.main().name);
      out << "| [`" << name << "`](#" << anchor(binding.name + "." + name) << ") | "
          << markdownCell(member.doc().summary) << " |\n";
    }
  }
  out << "\n";
  for (const DocumentedMember& member : members) writeMemberMarkdown(out, binding, member, false);
  for (const DocumentedMember& member : events) writeMemberMarkdown(out, binding, member, true);
}

// Text for roff: backslashes and hyphens escaped, a line never starting with a control
// character, every character outside ASCII as a named glyph.
std::string roff(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (text[i] == '\\') {
      out += "\\e";
    } else if (text[i] == '-') {
      out += "\\-";
    } else if (byte >= 0x80) {
      std::uint32_t code = 0;
      std::size_t extra = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
      code = byte & (0x3Fu >> extra);
      for (; extra > 0 && i + 1 < text.size(); --extra) code = code << 6 | (static_cast<unsigned char>(text[++i]) & 0x3Fu);
      char glyph[16];
      std::snprintf(glyph, sizeof glyph, "\\[u%04X]", code);
      out += glyph;
    } else {
      out += text[i];
    }
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

}  // namespace

std::string referenceMarkdown() {
  std::ostringstream out;
  out << "# Reference of the classes\n\n"
         "Every member of the seven classes: what it does, its parameters and result, what it raises, "
         "and an example with the `varnok` command (docs/command.md). Each example runs as it stands in "
         "an empty folder, and the tests run every one of them. This file is written by `varnok reference` "
         "from the member tables that the library dispatches through (`frame/*Binding.cpp`), the same "
         "that `varnok describe CLASS MEMBER`, the manual page and the Python module's `help()` read: "
         "change the tables, then write it again with `build/host/varnok reference > docs/reference.md`.\n\n"
         "Texts are UTF-16 and their lengths count code units. \"ANSI code page\" is the process's "
         "active code page for single- and double-byte text (1252 unless the host, `--codepage` or "
         "`varnok.set_codepage` chose another). An absent byte array is one without storage (`--json` "
         "shows `{\"bytes\": null}`); a packed text is a text whose storage carries bytes. Error numbers "
         "are shown as 32-bit hex (the command's `--json` and the Python module show them signed).\n\n";
  for (const frame::ClassBinding* binding : frame::classTable()) {
    out << "- [" << binding->name << "](#" << anchor(binding->name) << "): " << binding->summary << "\n";
  }
  out << "\n";
  for (const frame::ClassBinding* binding : frame::classTable()) writeClassMarkdown(out, *binding);
  std::string text = out.str();
  text.pop_back();  // one newline at the end
  return text;
}

std::string referenceManSection() {
  std::ostringstream out;
  out << ".SH CLASSES\n"
         "Each member with what it does; \\fBvarnok describe\\fR \\fICLASS\\fR \\fIMEMBER\\fR shows its "
         "parameters, result, errors and an example.\n";
  for (const frame::ClassBinding* binding : frame::classTable()) {
    out << ".SS " << binding->name << "\n" << roff(binding->summary) << "\n";
    const auto write = [&](const frame::InterfaceBinding& interface, bool isEvent) {
      for (const DocumentedMember& member : frame::documentedMembers(interface)) {
        out << ".TP\n.B " << roff(frame::memberSignature(member, isEvent)) << "\n"
            << roff(member.doc().summary) << "\n";
      }
    };
    write(binding->defaultInterface, false);
    if (binding->events) write(binding->events->interface, true);
  }
  return out.str();
}

}  // namespace varnok::host
