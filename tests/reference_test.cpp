// The reference written from the member tables: every member documented, the committed files as
// the tables write them, every example running as it stands, and the manual page rendering in
// the POSIX locale without a warning.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "frame/ClassTable.h"
#include "frame/MemberText.h"
#include "tests/ScratchDirectory.h"
#include "tests/Subprocess.h"
#include "tests/TempDir.h"

namespace varnok {
namespace {

struct Documented {
  const frame::ClassBinding* binding;
  frame::DocumentedMember member;
  bool isEvent;
};

std::vector<Documented> everyDocumentedMember() {
  std::vector<Documented> all;
  for (const frame::ClassBinding* binding : frame::classTable()) {
    for (const auto& member : frame::documentedMembers(binding->defaultInterface)) all.push_back({binding, member, false});
    if (binding->events) {
      for (const auto& event : frame::documentedMembers(binding->events->interface)) all.push_back({binding, event, true});
    }
  }
  return all;
}

std::string nameOf(const Documented& documented) {
  return documented.binding->name + "_" + std::string(documented.member.main().name);
}

void PrintTo(const Documented& documented, std::ostream* os) { *os << nameOf(documented); }

TEST(ReferenceTest, EveryClassMemberAndParameterIsDocumented) {
  for (const frame::ClassBinding* binding : frame::classTable()) {
    EXPECT_FALSE(binding->summary.empty()) << binding->name;
  }
  for (const Documented& documented : everyDocumentedMember()) {
    SCOPED_TRACE(nameOf(documented));
    const frame::MemberDoc& doc = documented.member.doc();
    EXPECT_FALSE(doc.summary.empty());
    EXPECT_FALSE(doc.details.empty());
    EXPECT_FALSE(doc.example.empty());
    EXPECT_TRUE(doc.example.starts_with("$ varnok ")) << doc.example;
    if (!documented.isEvent) {
      EXPECT_FALSE(doc.errors.empty());
    }
    // A result is described exactly when there is one: a method's, or a property's read.
    const frame::MemberBinding& main = documented.member.main();
    const bool hasResult = main.kind == com::kInvokePropertyGet || (!documented.isEvent && main.result != com::ValueType::None);
    EXPECT_EQ(!doc.result.empty(), hasResult) << doc.result;
    for (const auto* part : {documented.member.read, documented.member.write}) {
      if (part == nullptr) continue;
      ASSERT_EQ(part->paramDocs.size(), part->params.size());
      for (std::size_t i = 0; i < part->params.size(); ++i) {
        EXPECT_FALSE(part->paramDocs[i].empty()) << part->params[i].name;
      }
    }
  }
}

// A property's read and write count as one member, which both share the documentation of.
TEST(ReferenceTest, PropertyReadAndWriteAreOneMember) {
  const frame::ClassBinding* ini = frame::findClass("INIUtil");
  ASSERT_NE(ini, nullptr);
  const auto members = frame::documentedMembers(ini->defaultInterface);
  ASSERT_FALSE(members.empty());
  ASSERT_NE(members[0].read, nullptr);
  ASSERT_NE(members[0].write, nullptr);
  EXPECT_EQ(members[0].read->doc.summary, members[0].write->doc.summary);
  EXPECT_EQ(frame::memberSignature(members[0], false), "iniFileName: text (property, read and write)");
  EXPECT_EQ(members.size(), ini->defaultInterface.members.size() - 1);
}

TEST(ReferenceTest, WrapsAtSpacesCountingCharactersNotBytes) {
  EXPECT_EQ(frame::wrapped("ab cd ef", 5), "ab cd\nef\n");
  EXPECT_EQ(frame::wrapped("éé éé", 5), "éé éé\n");  // five columns, nine bytes
  EXPECT_EQ(frame::wrapped("abcdefgh ij", 4, "  "), "  abcdefgh\n  ij\n");  // a long word stays whole
  EXPECT_EQ(frame::wrapped("", 10), "");
}

test::ProcessResult runHost(const std::vector<std::string>& args) {
  return test::runProcess(VARNOK_HOST_PATH, args);
}

// What lies between the manual page's markers of the generated section.
std::string manClassesSection(const std::string& page) {
  const std::string begin = ".\\\" BEGIN CLASSES";
  const std::string end = ".\\\" END CLASSES\n";
  const std::size_t from = page.find('\n', page.find(begin));
  const std::size_t to = page.find(end);
  if (page.find(begin) == std::string::npos || to == std::string::npos || from > to) return "<no markers>";
  return page.substr(from + 1, to - from - 1);
}

TEST(ReferenceTest, CommittedFilesAreWhatTheTablesWrite) {
  const test::ProcessResult markdown = runHost({"reference"});
  ASSERT_EQ(markdown.exitStatus, 0) << markdown.err;
  EXPECT_EQ(markdown.out, test::readFileBytes(VARNOK_SOURCE_DIR "/docs/reference.md"))
      << "docs/reference.md is stale: write it again with build/host/varnok reference > docs/reference.md";
  const test::ProcessResult man = runHost({"reference", "--man"});
  ASSERT_EQ(man.exitStatus, 0) << man.err;
  EXPECT_EQ(man.out, manClassesSection(test::readFileBytes(VARNOK_SOURCE_DIR "/host/varnok.1")))
      << "host/varnok.1's CLASSES section is stale: write it again from build/host/varnok reference --man";
}

TEST(ReferenceTest, DescribeShowsOneMembersDocumentation) {
  const test::ProcessResult shown = runHost({"describe", "utf8", "encodeutf8"});
  ASSERT_EQ(shown.exitStatus, 0) << shown.err;
  EXPECT_TRUE(shown.out.starts_with("UTF8.EncodeUTF8(strUnicode) -> text\nMethod, dispatch id 0x60030000.\n"))
      << shown.out;
  EXPECT_NE(shown.out.find("strUnicode (text, by reference): the text to encode"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("Example:\n  $ varnok --json UTF8 EncodeUTF8"), std::string::npos) << shown.out;

  const test::ProcessResult unknown = runHost({"describe", "utf8", "Nope"});
  EXPECT_EQ(unknown.exitStatus, 2);
  EXPECT_EQ(unknown.err, "varnok: class UTF8 has no member Nope (varnok describe UTF8 lists them)\n");
}

// Every member's summary also stands under the class's interface table.
TEST(ReferenceTest, DescribeOfAClassListsEachMembersSummary) {
  const test::ProcessResult shown = runHost({"describe", "DES"});
  ASSERT_EQ(shown.exitStatus, 0) << shown.err;
  for (const Documented& documented : everyDocumentedMember()) {
    if (documented.binding->name != "DES") continue;
    EXPECT_NE(shown.out.find(std::string(documented.member.doc().summary)), std::string::npos)
        << documented.member.main().name;
  }
}

// The manual page in the POSIX locale: groff must find a glyph for every character, or say what
// it put in its place.
TEST(ReferenceTest, ManualPageRendersInThePosixLocaleWithoutWarnings) {
  const test::ProcessResult shown =
      test::runProcess("/bin/sh", {"-c", "LC_ALL=C MANWIDTH=80 exec man -l \"$0\"", VARNOK_SOURCE_DIR "/host/varnok.1"});
  ASSERT_EQ(shown.exitStatus, 0) << "man -l failed (is man-db installed?): " << shown.err;
  EXPECT_EQ(shown.err, "");
  EXPECT_NE(shown.out.find("CLASSES"), std::string::npos);
  EXPECT_NE(shown.out.find("EncodeBase64String <U+4E2D>"), std::string::npos);
}

// --- every example, run as the reference shows it ---

struct ExampleStep {
  std::string command;
  std::string output;
};

std::vector<ExampleStep> stepsOf(std::string_view example) {
  std::vector<ExampleStep> steps;
  std::istringstream lines{std::string(example)};
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("$ ")) {
      steps.push_back({line.substr(2), ""});
    } else if (!steps.empty()) {
      steps.back().output += line + "\n";
    }
  }
  return steps;
}

// An empty folder to run examples in, and beside it a copy of the command and the library laid
// out as in the build tree (the command finds the library one folder up), so the logs that
// LogTools writes beside the library stay in the copy.
class ExampleFolder {
 public:
  ExampleFolder() {
    namespace fs = std::filesystem;
    fs::create_directories(root_.path() / "bin");
    fs::create_directories(work());
    fs::copy_file(VARNOK_HOST_PATH, root_.path() / "bin" / "varnok");
    fs::copy_file(VARNOK_LIBRARY_FILE, root_.path() / VARNOK_LIBRARY_SONAME);
  }
  std::filesystem::path work() const { return root_.path() / "work"; }

  test::ProcessResult run(const std::string& command) const {
    const std::string script = "cd \"$0\" || exit 99\nexec 2>&1\n" + command + "\n";
    return test::runProcess("/bin/sh", {"-c", script, work().string()},
                            {}, {{"PATH", (root_.path() / "bin").string() + ":/usr/bin:/bin"},
                                 {"HOME", root_.path().string()},
                                 {"XDG_DATA_HOME", root_.path().string()},
                                 {"LC_ALL", "C.UTF-8"}});
  }

 private:
  test::TempDir root_;
};

class ReferenceExampleTest : public testing::TestWithParam<Documented> {};

TEST_P(ReferenceExampleTest, RunsAsShown) {
  const ExampleFolder folder;
  const std::vector<ExampleStep> steps = stepsOf(GetParam().member.doc().example);
  ASSERT_FALSE(steps.empty());
  for (const ExampleStep& step : steps) {
    const test::ProcessResult result = folder.run(step.command);
    EXPECT_EQ(result.out, step.output) << "$ " << step.command;
    EXPECT_EQ(result.err, "");
  }
}

// The shell sessions of a document: in its indented blocks, each "$ " line is a command ("> "
// lines continue it) and the lines after it, up to the next command or the block's end, its
// output. A block's blank line belongs to the output when the block goes on after it.
std::vector<ExampleStep> documentSteps(const std::string& document) {
  std::vector<ExampleStep> steps;
  bool inCommandBlock = false;
  std::string pendingBlankLines;
  std::istringstream lines(document);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) {
      pendingBlankLines += "\n";
      continue;
    }
    if (!line.starts_with("    ")) {
      inCommandBlock = false;
      pendingBlankLines.clear();
      continue;
    }
    const std::string text = line.substr(4);
    if (text.starts_with("$ ")) {
      steps.push_back({text.substr(2), ""});
      inCommandBlock = true;
    } else if (text.starts_with("> ") && inCommandBlock && steps.back().output.empty()) {
      steps.back().command += "\n" + text.substr(2);
    } else if (inCommandBlock) {
      steps.back().output += pendingBlankLines + text + "\n";
    }
    pendingBlankLines.clear();
  }
  return steps;
}

TEST(DocumentExampleTest, StepsAreReadFromTheIndentedBlocks) {
  const std::vector<ExampleStep> steps = documentSteps(
      "Text\n\n    $ a \\\n    >   b\n    out 1\n\n    out 2\n\nMore text\n\n    not a session\n\n    $ c\n");
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].command, "a \\\n  b");
  EXPECT_EQ(steps[0].output, "out 1\n\nout 2\n");
  EXPECT_EQ(steps[1].command, "c");
  EXPECT_EQ(steps[1].output, "");
}

// Every shell session of the documents, run in order in one empty folder, as a reader would.
class DocumentExampleTest : public testing::TestWithParam<std::string> {};

TEST_P(DocumentExampleTest, RunsAsShown) {
  const ExampleFolder folder;
  const std::vector<ExampleStep> steps = documentSteps(test::readFileBytes(VARNOK_SOURCE_DIR "/" + GetParam()));
  ASSERT_FALSE(steps.empty());
  for (const ExampleStep& step : steps) {
    const test::ProcessResult result = folder.run(step.command);
    EXPECT_EQ(result.out, step.output) << "$ " << step.command;
  }
}

INSTANTIATE_TEST_SUITE_P(Documents, DocumentExampleTest, testing::Values("docs/command.md"),
                         [](const testing::TestParamInfo<std::string>& case_) {
                           std::string name = case_.param;
                           for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

INSTANTIATE_TEST_SUITE_P(Members, ReferenceExampleTest, testing::ValuesIn(everyDocumentedMember()),
                         [](const testing::TestParamInfo<Documented>& case_) { return nameOf(case_.param); });

}  // namespace
}  // namespace varnok
