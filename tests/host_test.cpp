// The varnok command, run as a real process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string_view>
#include <sstream>

#include "des/DES.h"
#include "encodings/Base64.h"
#include "encodings/UTF8.h"
#include "http/HttpRequest.h"
#include "tests/CaseName.h"
#include "tests/HttpTestServer.h"
#include "platform/CodePage.h"
#include "platform/Variant.h"
#include "settings/INIUtil.h"
#include "tests/LibraryLogs.h"
#include "tests/Sanitizers.h"
#include "tests/ScratchDirectory.h"
#include "tests/Subprocess.h"
#include "tests/TempDir.h"
#include "tests/TestSupport.h"

namespace varnok {
namespace {

using test::hexBytes;

// Runs the host with a private data directory, so nothing touches the user's own.
class Host {
 public:
  // The input string is what the process gets as standard input. Both variables point at the same
  // temporary directory. Runs on one Host share that directory, while a test that needs a fresh
  // one makes a new Host.
  test::ProcessResult run(const std::vector<std::string>& args, const std::string& input = {}) const {
    return test::runProcess(VARNOK_HOST_PATH, args, input,
                            {{"XDG_DATA_HOME", data_.path().string()}, {"HOME", data_.path().string()}});
  }
  // Tests also put their own input and output files here, so the Host must stay in scope for as
  // long as a path built from this directory is in use.
  const test::TempDir& dir() const { return data_; }

 private:
  test::TempDir data_;
};

// --- every member by name, in several letter cases, against the early-bound call ---

std::string hexOf(const std::vector<std::uint8_t>& bytes) {
  std::string hex;
  for (std::uint8_t byte : bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // The high half goes first, so 0xe9 gives 'e' (14) and then '9' (9). The digits are lower
    // case, and the comparison with the host's output is exact.
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

// What --hex prints for a result.
std::string storageHexOf(const Variant& value) {
  // The storage of a text is its UTF-16 units, low byte first: "ABC" gives 410042004300. The added
  // newline is the one the host ends its output with.
  if (value.holds<Text>()) return hexOf(value.get<Text>().storageBytes()) + "\n";
  // A value that is no Text is read as a ByteArray, so a MemberCase may only name members that
  // return one of these two. Absent and empty differ: an absent array gives "absent", an empty one
  // gives just the newline.
  const ByteArray& bytes = value.get<ByteArray>();
  return (bytes.isPresent() ? hexOf(bytes.elements()) : "absent") + "\n";
}

// One call described twice: args is what the command line gets, earlyBound is the same call made
// in C++. The two must stay equal by hand. The call is held as a function so that it runs inside
// the test and not while the parameters are being built.
struct MemberCase {
  std::string className;
  std::string member;
  std::vector<std::string> args;  // command-line forms
  std::function<Variant()> earlyBound;
};

// The lambda takes an unsigned char because std::tolower has undefined behaviour for negative
// values, which a plain char can hold for bytes from 0x80 up. The string is taken by value and
// changed in place, so the caller's copy stays as it was.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}
std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

// GoogleTest finds this overload through the argument's namespace. Without it, a failing case
// would be shown as a dump of the object's bytes.
void PrintTo(const MemberCase& c, std::ostream* os) { *os << c.className << "." << c.member; }

class HostMemberTest : public testing::TestWithParam<MemberCase> {};

TEST_P(HostMemberTest, GivesTheEarlyBoundResultInAnyLetterCase) {
  const MemberCase& c = GetParam();
  // The expected value comes from calling the library inside the test process, so the test checks
  // that the two ways of calling agree. Fixed results are checked by the Output cases of
  // HostCommandTest.
  const std::string expected = storageHexOf(c.earlyBound());
  // For Base64.decodeBase64String these are "Base64 decodeBase64String", "varnok.base64
  // decodebase64string" and "BASE64 DECODEBASE64STRING". The middle one also covers the class name
  // with its library prefix.
  const std::pair<std::string, std::string> spellings[] = {
      {c.className, c.member},
      {lower("varnok." + c.className), lower(c.member)},
      {upper(c.className), upper(c.member)}};
  Host host;
  for (const auto& [className, member] : spellings) {
    // The option must stand before the class, because words after the member are taken as
    // arguments even when they start with a dash. Hex output compares the stored units themselves,
    // so nothing is lost in a conversion to UTF-8.
    std::vector<std::string> args{"--hex", className, member};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const test::ProcessResult result = host.run(args);
    EXPECT_EQ(result.exitStatus, 0) << className << " " << member << ": " << result.err;
    EXPECT_EQ(result.out, expected) << className << " " << member;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Base64, HostMemberTest,
    testing::Values(
        MemberCase{"Base64", "decodeBase64String", {"SGVsbG8="},
                   [] { return Variant(Base64().decodeBase64String(u"SGVsbG8=")); }},
        MemberCase{"Base64", "decodeBase64String", {"6Q=="},
                   [] { return Variant(Base64().decodeBase64String(u"6Q==")); }},
        MemberCase{"Base64", "decodeBase64Byte", {"QQ==QUJD"},
                   [] { return Variant(Base64().decodeBase64Byte(u"QQ==QUJD")); }},
        MemberCase{"Base64", "decodeBase64Byte", {"Q!"},
                   [] { return Variant(Base64().decodeBase64Byte(u"Q!")); }},
        MemberCase{"Base64", "EncodeBase64Byte", {"hex:00ff10"},
                   [] { return Variant(Base64().EncodeBase64Byte(ByteArray(hexBytes("00ff10")))); }},
        MemberCase{"Base64", "EncodeBase64String", {"Hello, world"},
                   [] { return Variant(Base64().EncodeBase64String(u"Hello, world")); }},
        MemberCase{"Base64", "EncodeBase64String", {"caf\xc3\xa9"},
                   [] { return Variant(Base64().EncodeBase64String(u"caf\u00e9")); }}));

// A cipher text made once by DES.EncodeString("hello", "key").
constexpr const char16_t* kHelloCipher = u"hBY54JWPj8aTlBmelKTXlW8hkJxlFkYx";

// The command-line argument repeats kHelloCipher as a narrow string, so a change to one needs the
// same change to the other.
INSTANTIATE_TEST_SUITE_P(
    DES, HostMemberTest,
    testing::Values(MemberCase{"DES", "decodeString", {"hBY54JWPj8aTlBmelKTXlW8hkJxlFkYx", "key"},
                               [] { return Variant(DES().decodeString(kHelloCipher, u"key")); }}));

// "\xad" and "A" are separate literals because a hex escape takes in every hex digit that follows,
// and "\xadA" would be read as one escape. The hex: form follows the parameter's type: for
// DecodeUTF8 the bytes become the storage of a text, for Decode they become a byte array. "e4b8"
// is a three-byte sequence cut short.
INSTANTIATE_TEST_SUITE_P(
    UTF8, HostMemberTest,
    testing::Values(
        MemberCase{"UTF8", "EncodeUTF8", {"\xe4\xb8\xad" "A"},
                   [] { return Variant(UTF8().EncodeUTF8(u"\u4e2dA")); }},
        MemberCase{"UTF8", "EncodeUTF8", {"A"}, [] { return Variant(UTF8().EncodeUTF8(u"A")); }},
        MemberCase{"UTF8", "DecodeUTF8", {"hex:e4b8ad41"},
                   [] { return Variant(UTF8().DecodeUTF8(Text::fromStorage(hexBytes("e4b8ad41")))); }},
        MemberCase{"UTF8", "DecodeUTF8", {"hex:e4b8"},
                   [] { return Variant(UTF8().DecodeUTF8(Text::fromStorage(hexBytes("e4b8")))); }},
        MemberCase{"UTF8", "Decode", {"hex:e4b8ad"},
                   [] { return Variant(UTF8().Decode(ByteArray(hexBytes("e4b8ad")))); }}));

// The argument mixes a space, a reserved character, a three-byte UTF-8 character and a tilde, so
// one call goes through several encoding choices.
INSTANTIATE_TEST_SUITE_P(
    HttpRequest, HostMemberTest,
    testing::Values(MemberCase{"HttpRequest", "UrlEncode", {"a b&\xe4\xb8\xad~"},
                               [] { return Variant(HttpRequest().UrlEncode(u"a b&\u4e2d~")); }}));

// AppProFileName already returns a Variant, so its lambda passes the result on as it is, where the
// text result of GetIniS has to be wrapped.
INSTANTIATE_TEST_SUITE_P(
    INIUtil, HostMemberTest,
    testing::Values(MemberCase{"INIUtil", "AppProFileName", {"a.ini"},
                               [] { return INIUtil().AppProFileName(Variant(Text(u"a.ini"))); }},
                    // No file name: the default comes back and nothing is written.
                    MemberCase{"INIUtil", "GetIniS", {"Main", "Name", "caf\xc3\xa9"},
                               [] { return Variant(INIUtil().GetIniS(u"Main", u"Name", u"caf\u00e9")); }}));

// --- output forms, argument forms and errors, exactly ---

// The release's version as the source tree's VERSION file sets it.
std::string releaseVersion() {
  const std::string text = test::readFileBytes(VARNOK_TEST_DATA_DIR "/../../VERSION");
  // Takes the first line without its newline. If the file has no newline, find gives npos and
  // substr returns the whole text.
  return text.substr(0, text.find('\n'));
}

// The two output strings are compared to the last byte, newlines included. An err of "*" stands
// for any non-empty message, for cases where the wording is not pinned down. The input member has
// a default, so cases that read no standard input leave it out.
struct CommandCase {
  const char* what;
  std::vector<std::string> args;
  int exitStatus;
  std::string out;
  std::string err;
  std::string input = {};
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.what; }

class HostCommandTest : public testing::TestWithParam<CommandCase> {};

TEST_P(HostCommandTest, PrintsExactly) {
  const CommandCase& c = GetParam();
  // Each case gets a Host of its own. The temporary lives until the end of this statement, so its
  // data directory is there for the whole run of the process.
  const test::ProcessResult result = Host().run(c.args, c.input);
  EXPECT_EQ(result.exitStatus, c.exitStatus) << c.what << ": " << result.err;
  EXPECT_EQ(result.out, c.out) << c.what;
  // The wildcard still demands some message: a usage error that printed nothing would fail here.
  if (c.err != "*") {
    EXPECT_EQ(result.err, c.err) << c.what;
  } else {
    EXPECT_NE(result.err, "") << c.what;
  }
}

// Some results can be followed by their bytes. U+4E2D is D6 D0 in code page 936 ("1tA="), E4 B8 AD
// in 65001 ("5Lit") and has no place in 1252, so it becomes "?" ("Pw=="). The units of
// "hex:00d822000a00e900" are D800, 0022, 000A and 00E9; the lone surrogate also becomes "?",
// giving 3F 22 0A E9 ("PyIK6Q=="). From the same input C3 A9, a text parameter gets one character
// and encodes E9, while a byte array parameter keeps both bytes.
INSTANTIATE_TEST_SUITE_P(
    Output, HostCommandTest,
    testing::Values(
        CommandCase{"text for people", {"Base64", "EncodeBase64String", "Hello, world"}, 0, "SGVsbG8sIHdvcmxk\n", ""},
        CommandCase{"UTF-8 text", {"Base64", "decodeBase64String", "6Q=="}, 0, "\xc3\xa9\n", ""},
        CommandCase{"bytes as hex", {"Base64", "decodeBase64Byte", "QUJD"}, 0, "414243\n", ""},
        CommandCase{"absent array", {"Base64", "decodeBase64Byte", "Q!"}, 0, "absent\n", ""},
        CommandCase{"storage hex of a text", {"--hex", "Base64", "decodeBase64String", "QUJD"}, 0, "410042004300\n", ""},
        CommandCase{"JSON text and args", {"--json", "Base64", "EncodeBase64String", "Hello"}, 0,
                    "{\"result\": \"SGVsbG8=\", \"args\": [\"Hello\"], \"events\": []}\n", ""},
        CommandCase{"JSON absent array", {"--json", "Base64", "decodeBase64Byte", "Q!"}, 0,
                    "{\"result\": {\"bytes\": null}, \"args\": [\"Q!\"], \"events\": []}\n", ""},
        CommandCase{"JSON present array", {"--json", "Base64", "EncodeBase64Byte", "hex:00ff"}, 0,
                    "{\"result\": \"AP8=\", \"args\": [{\"bytes\": \"00ff\"}], \"events\": []}\n", ""},
        CommandCase{"JSON odd-length packed text", {"--json", "Base64", "EncodeBase64String", "hex:414243"}, 0,
                    "{\"result\": \"Pw==\", \"args\": [{\"packed\": \"414243\"}], \"events\": []}\n", ""},
        CommandCase{"JSON lone surrogate and escapes", {"--json", "Base64", "EncodeBase64String", "hex:00d822000a00e900"}, 0,
                    "{\"result\": \"PyIK6Q==\", \"args\": [\"\\ud800\\\"\\n\xc3\xa9\"], \"events\": []}\n", ""},
        CommandCase{"JSON non-ASCII result", {"--json", "Base64", "decodeBase64String", "6Q=="}, 0,
                    "{\"result\": \"\xc3\xa9\", \"args\": [\"6Q==\"], \"events\": []}\n", ""},
        CommandCase{"code page 936", {"--codepage", "936", "Base64", "EncodeBase64String", "\xe4\xb8\xad"}, 0, "1tA=\n", ""},
        CommandCase{"code page 65001", {"--codepage", "65001", "Base64", "EncodeBase64String", "\xe4\xb8\xad"}, 0, "5Lit\n", ""},
        CommandCase{"default code page 1252", {"Base64", "EncodeBase64String", "\xe4\xb8\xad"}, 0, "Pw==\n", ""},
        CommandCase{"arguments after MEMBER may start with -", {"Base64", "EncodeBase64String", "--json"}, 0, "LS1qc29u\n", ""},
        CommandCase{"-- ends the options", {"--", "Base64", "EncodeBase64String", "-x"}, 0, "LXg=\n", ""},
        CommandCase{"text: keeps a prefix-like text", {"Base64", "EncodeBase64String", "text:hex:41"}, 0, "aGV4OjQx\n", ""},
        CommandCase{"standard input as text", {"Base64", "EncodeBase64String", "file:-"}, 0, "6Q==\n", "", "\xc3\xa9"},
        CommandCase{"standard input as bytes", {"Base64", "EncodeBase64Byte", "file:-"}, 0, "w6k=\n", "", "\xc3\xa9"},
        CommandCase{"version", {"--version"}, 0, "varnok " + releaseVersion() + " (type library varnok 2.0)\n", ""}));

// Status 1 means the call was made or tried and failed, and status 2 means the command line could
// not be turned into a call. In JSON the error number is the same 32 bits read as signed:
// 0x800A01C2 is 2148139458, and less 4294967296 that is -2146827838. With --json the error object
// goes to standard output and a hint, if there is one, still goes to standard error.
INSTANTIATE_TEST_SUITE_P(
    Errors, HostCommandTest,
    testing::Values(
        // The call's own error line stays as it is; a hint of what to do follows on a line of its own.
        CommandCase{"unknown class", {"Nope", "x"}, 1, "",
                    "error 0x800A01AD: ActiveX component can't create object\n"
                    "hint: this library has no class Nope; varnok --list shows the classes\n"},
        CommandCase{"unknown member", {"Base64", "Nope"}, 1, "",
                    "error 0x800A01B6: Object doesn't support this property or method (varnok.Base64)\n"
                    "hint: Base64 has no member Nope; varnok describe Base64 lists its members\n"},
        CommandCase{"too few arguments", {"Base64", "EncodeBase64String"}, 1, "",
                    "error 0x800A01C2: Wrong number of arguments or invalid property assignment (varnok.Base64)\n"
                    "hint: Base64.EncodeBase64String takes 1 argument (str2Encode), given 0; "
                    "varnok describe Base64 EncodeBase64String shows them\n"},
        CommandCase{"too many arguments", {"Base64", "EncodeBase64String", "a", "b"}, 1, "",
                    "error 0x800A01C2: Wrong number of arguments or invalid property assignment (varnok.Base64)\n"
                    "hint: Base64.EncodeBase64String takes 1 argument (str2Encode), given 2; "
                    "varnok describe Base64 EncodeBase64String shows them\n"},
        CommandCase{"arguments to a property read", {"INIUtil", "iniFileName", "x"}, 1, "",
                    "error 0x800A01C2: Wrong number of arguments or invalid property assignment (varnok.INIUtil)\n"
                    "hint: INIUtil.iniFileName takes 0 arguments, given 1; "
                    "varnok describe INIUtil iniFileName shows them\n"},
        CommandCase{"JSON on standard output, the hint on standard error", {"--json", "DES", "EncodeString", "a"}, 1,
                    "{\"error\": {\"number\": -2146827838, \"description\": \"Wrong number of arguments or invalid "
                    "property assignment\", \"source\": \"varnok.DES\"}, \"args\": [\"a\"], \"events\": []}\n",
                    "hint: DES.EncodeString takes 2 arguments (v, k), given 1; varnok describe DES EncodeString shows them\n"},
        CommandCase{"conversion", {"Base64", "EncodeBase64Byte", "int:5"}, 1, "", "error 0x800A000D: Type mismatch (varnok.Base64)\n"},
        CommandCase{"null object for a byte array", {"Base64", "EncodeBase64Byte", "nothing:"}, 1, "",
                    "error 0x800A000D: Type mismatch (varnok.Base64)\n"},
        CommandCase{"unknown property to set", {"--set", "Nope=1", "Base64", "EncodeBase64String", "a"}, 1, "",
                    "error 0x800A01B6: Object doesn't support this property or method (varnok.Base64)\n"},
        CommandCase{"JSON error", {"--json", "Base64", "EncodeBase64Byte", "int:5"}, 1,
                    "{\"error\": {\"number\": -2146828275, \"description\": \"Type mismatch\", \"source\": \"varnok.Base64\"}, "
                    "\"args\": [5], \"events\": []}\n", ""},
        CommandCase{"JSON dispatch error keeps the arguments", {"--json", "Base64", "nope", "date:1.5", "error:bad"}, 1,
                    "{\"error\": {\"number\": -2146827850, \"description\": \"Object doesn't support this property or method\", "
                    "\"source\": \"varnok.Base64\"}, \"args\": [1.5, {\"object\": \"error\", \"number\": 0, \"description\": \"bad\"}], "
                    "\"events\": []}\n", "hint: Base64 has no member nope; varnok describe Base64 lists its members\n"},
        CommandCase{"unknown option", {"--bogus", "Base64", "x"}, 2, "", "*"},
        CommandCase{"unknown code page", {"--codepage", "1", "Base64", "EncodeBase64String", "a"}, 2, "",
                    "varnok: unknown code page 1\n"},
        CommandCase{"UTF-16 is no ANSI code page", {"--codepage", "1200", "Base64", "EncodeBase64String", "a"}, 2, "",
                    "varnok: unknown code page 1200\n"},
        CommandCase{"odd hex", {"Base64", "EncodeBase64Byte", "hex:abc"}, 2, "", "*"},
        CommandCase{"integer out of range", {"Base64", "EncodeBase64Byte", "int:99999999999"}, 2, "",
                    "varnok: int: 99999999999 is out of range: a 32-bit integer is -2147483648 to 2147483647\n"},
        CommandCase{"integer below the range", {"Base64", "EncodeBase64Byte", "int:-2147483649"}, 2, "",
                    "varnok: int: -2147483649 is out of range: a 32-bit integer is -2147483648 to 2147483647\n"},
        CommandCase{"not an integer", {"Base64", "EncodeBase64Byte", "int:12x"}, 2, "",
                    "varnok: int: needs a number, got \"12x\"\n"},
        CommandCase{"date out of range", {"LogTools", "WriteLog", "date:1e999", "a", "b"}, 2, "",
                    "varnok: date: 1e999 is out of range\n"},
        CommandCase{"missing file", {"Base64", "EncodeBase64Byte", "file:/nonexistent/x"}, 2, "",
                    "varnok: cannot read file /nonexistent/x\n"},
        CommandCase{"a folder as a file", {"Base64", "EncodeBase64Byte", "file:/"}, 2, "",
                    "varnok: cannot read file /\n"},
        CommandCase{"a file the kernel refuses to read", {"Base64", "EncodeBase64String", "file:/proc/self/mem"}, 2,
                    "", "varnok: cannot read file /proc/self/mem\n"},
        CommandCase{"--json with --hex", {"--json", "--hex", "Base64", "EncodeBase64String", "a"}, 2, "", "*"},
        CommandCase{"--set without =", {"--set", "x", "Base64", "EncodeBase64String", "a"}, 2, "", "*"},
        CommandCase{"no member", {"Base64"}, 2, "", "*"},
        CommandCase{"describe an unknown class", {"describe", "Nope"}, 2, "", "*"},
        CommandCase{"the library's own error, as JSON", {"--json", "DES", "decodeString", "QUJD", "k"}, 1,
                    "{\"error\": {\"number\": -2147221504, \"description\": \"Incorrect size descriptor in DES decryption\", "
                    "\"source\": \"varnok.DES\"}, \"args\": [\"QUJD\", \"k\"], \"events\": []}\n", ""},
        CommandCase{"a platform error of a member", {"DES", "decodeString", "", "k"}, 1, "",
                    "error 0x800A0009: Subscript out of range (varnok.DES)\n"},
        CommandCase{"a port beyond 16 bits", {"HttpRequest", "PostInfo", "127.0.0.1", "70000", "/", "x"}, 1, "",
                    "error 0x800A0006: Overflow (varnok.HttpRequest)\n"},
        CommandCase{"a port that is no number", {"HttpRequest", "PostInfo", "127.0.0.1", "eighty", "/", "x"}, 1, "",
                    "error 0x800A000D: Type mismatch (varnok.HttpRequest)\n"}));

// The cipher's 32 Base64 characters hold 24 bytes, which is three DES blocks of 8. That agrees
// with the recorded steps 0, 33, 66 and 100, the whole percentages after none, one, two and three
// blocks.
INSTANTIATE_TEST_SUITE_P(
    Events, HostCommandTest,
    testing::Values(CommandCase{"Progress events in order, Percent as the sink saw it",
                                {"--json", "DES", "decodeString", "hBY54JWPj8aTlBmelKTXlW8hkJxlFkYx", "key"}, 0,
                                "{\"result\": \"hello\", \"args\": [\"hBY54JWPj8aTlBmelKTXlW8hkJxlFkYx\", \"key\"], "
                                "\"events\": [{\"Progress\": 0}, {\"Progress\": 33}, {\"Progress\": 66}, {\"Progress\": 100}]}\n",
                                ""},
                    CommandCase{"no progress bar when standard error is no terminal",
                                {"DES", "decodeString", "hBY54JWPj8aTlBmelKTXlW8hkJxlFkYx", "key"}, 0, "hello\n", ""}));

// Runs the host with standard error on a new terminal; returns what the terminal received.
std::string runWithTerminalStderr(const std::vector<std::string>& args) {
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  // A failure is returned as text: the caller's expectations then fail and show these words in
  // place of a drawing.
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no terminal";
  // The terminal side is opened before the fork, so the child has it ready to put in place of its
  // standard error.
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  const pid_t pid = fork();
  if (pid == 0) {
    const int nothing = open("/dev/null", O_RDWR);
    // Standard input and output go to /dev/null. The terminal therefore receives standard error
    // alone, and the call's result does not mix with the bar.
    dup2(nothing, STDIN_FILENO);
    dup2(nothing, STDOUT_FILENO);
    dup2(terminal, STDERR_FILENO);
    // The array holds pointers into args, which stays alive until execv replaces the process. The
    // casts are needed because execv takes pointers to non-const char; it does not change the
    // strings. The first entry is the program's own path, by convention.
    std::vector<char*> argv{const_cast<char*>(VARNOK_HOST_PATH)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    execv(VARNOK_HOST_PATH, argv.data());
    // Reached only if execv fails. _exit skips the exit handlers and buffered streams copied from
    // the test process, which exit would run and flush a second time. 127 is the shell's status
    // for a command that cannot be run.
    _exit(127);
  }
  // The parent must give up its copy of the terminal side. While any copy is open, the read below
  // keeps waiting, even after the child has ended.
  close(terminal);
  std::string received;
  char buffer[1024];
  // The read returns 0 or fails once the last copy of the terminal side is closed. On Linux it
  // fails with EIO, so a negative result is the usual end here and is not treated as an error.
  ssize_t n = 0;
  while ((n = read(master, buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<std::size_t>(n));
  close(master);
  int status = 0;
  // The child is waited for after its output has been read to the end. Waiting first could block
  // both sides, the child on a full terminal buffer and the parent on the child. The status is
  // collected to leave no zombie and is not passed on.
  waitpid(pid, &status, 0);
  return received;
}

TEST(HostProgress, DrawsABarOnATerminalAndClearsItAtTheEnd) {
  const std::string drawn = runWithTerminalStderr({"DES", "decodeString", "hBY54JWPj8aTlBmelKTXlW8hkJxlFkYx", "key"});
  // The percentage is padded to the same width in each step: two spaces before 33 and one before
  // 100.
  EXPECT_NE(drawn.find("]  33%"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("] 100%"), std::string::npos) << drawn;
  // The last bytes return the cursor to the start of the line and erase to its end, which leaves a
  // clean line for whatever is printed next.
  EXPECT_TRUE(drawn.ends_with("\r\033[K")) << drawn;
  // No bar without events.
  EXPECT_EQ(runWithTerminalStderr({"Base64", "EncodeBase64String", "x"}), "");
}

// The file name is set through the iniFileName property before each call.
TEST(HostINIUtil, MembersWorkOnTheFileTheHostNames) {
  test::ScratchDirectory directory;
  const std::string file = directory / "settings.ini";
  // Each run is a new process with a new object, so the property has to be set again every time;
  // the file is what carries state from one step to the next.
  const std::string name = "iniFileName=" + file;
  Host host;
  // The file does not exist yet, so the default comes back. It is also written: the next read
  // finds it and the file check below shows Name=dflt.
  EXPECT_EQ(host.run({"--set", name, "INIUtil", "GetIniS", "Main", "Name", "dflt"}).out, "dflt\n");
  EXPECT_EQ(host.run({"--set", name, "INIUtil", "SetIniS", "Main", "Other", "v"}).exitStatus, 0);
  // The default passed here is "x", so the answer "dflt" proves that the stored value was found,
  // with section and key in other letter cases than the file has.
  EXPECT_EQ(host.run({"--set", name, "inIUTIL", "getinis", "MAIN", "name", "x"}).out, "dflt\n");
  // The comparison pins the exact bytes: CR LF line ends, no blank lines, and keys in the order in
  // which they were first written.
  EXPECT_EQ(test::readFileBytes(file), "[Main]\r\nName=dflt\r\nOther=v\r\n");
  host.run({"--set", name, "INIUtil", "DelIniKey", "Main", "Name"});
  EXPECT_EQ(test::readFileBytes(file), "[Main]\r\nOther=v\r\n");
  host.run({"--set", name, "INIUtil", "DelIniSec", "Main"});
  // Removing the last section leaves no bytes behind, neither a header nor an empty line.
  EXPECT_EQ(test::readFileBytes(file), "");
  // Reading the property without arguments gives back the very path that was set, which shows that
  // --set is applied before the member is called.
  EXPECT_EQ(host.run({"--set", name, "INIUtil", "iniFileName"}).out, file + "\n");
  // The integer comes back as a number and not as the text "7": this member returns its argument
  // with its type kept.
  EXPECT_EQ(host.run({"--json", "INIUtil", "AppProFileName", "int:7"}).out,
            "{\"result\": 7, \"args\": [7], \"events\": []}\n");
}

TEST(HostLogTools, RecordsReachTheLogsBesideTheLibrary) {
  // The logs lie in the library's directory and not in the Host's private one, so the lock is held
  // until the end of the test to keep other writers from adding records between the steps.
  const test::LibraryLogLock lock;
  const std::string separator(51, '-');
  Host host;
  // appendedTo runs the lambda and gives the text that the log gained meanwhile, so records
  // already in the file do not matter.
  EXPECT_EQ(test::appendedTo(test::libraryDirectory(), "Data.log", [&] {
              // Dates count days from 1899-12-30. 1.75 is one day and three quarters, so
              // 1899-12-31 at 18:00:00.
              EXPECT_EQ(host.run({"LogTools", "WriteLog", "date:1.75", "job", "done"}).exitStatus, 0);
            }),
            separator + "\r\nDATE->1899-12-31 18:00:00\r\nNAME->job\r\nINFO->done\r\n");
  EXPECT_EQ(test::appendedTo(test::libraryDirectory(), "Error.log", [&] {
              // The error: form passes an error object with that description, which becomes the
              // second DESC line. Class and member are in lower case here to cover the name lookup
              // too.
              EXPECT_EQ(host.run({"logtools", "writeerr", "date:0", "here", "what", "error:bad"}).exitStatus, 0);
            }),
            separator + "\r\nDATE->1899-12-30 00:00:00\r\nLOCA->here\r\nDESC->what\r\nDESC->bad\r\n");
  // Declared outside the lambda so that the status and the message can be checked after the log
  // has been compared.
  test::ProcessResult failed;
  EXPECT_EQ(test::appendedTo(test::libraryDirectory(), "Error.log", [&] {
              // With a null object the call fails only after part of the record is written: the
              // lines up to the first DESC stay in the log and the line for the error object is
              // missing.
              failed = host.run({"LogTools", "WriteErr", "date:0", "here", "what", "nothing:"});
            }),
            separator + "\r\nDATE->1899-12-30 00:00:00\r\nLOCA->here\r\nDESC->what\r\n");
  EXPECT_EQ(failed.exitStatus, 1);
  EXPECT_EQ(failed.err, "error 0x800A005B: Object variable or With block variable not set (varnok.LogTools)\n");
}

TEST(HostDES, EncodeStringGivesACipherTheEarlyBoundClassDecodes) {
  // The cipher is not compared with a fixed string; it is decoded again in this process. Text and
  // key both hold a non-ASCII character, so a host that converted either of them differently from
  // the C++ call would give a cipher that does not decode to the text.
  const test::ProcessResult result = Host().run({"des", "ENCODESTRING", "caf\xc3\xa9 au lait, longer than a block", "k\xc3\xa9y"});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  // Makes sure that the character cut off in the next step is the output's newline and not a part
  // of the cipher.
  ASSERT_TRUE(result.out.ends_with("\n"));
  const Text cipher = Text::fromUtf8(result.out.substr(0, result.out.size() - 1));
  EXPECT_EQ(DES().decodeString(cipher, u"k\u00e9y"), Text(u"caf\u00e9 au lait, longer than a block"));
}

// PostInfo and DownFile through the host against a real server on 127.0.0.1.
class HostHttpTest : public testing::Test {
 protected:
  // The lock comes before the server because the server takes the fixed port 80, which other tests
  // may want as well. The port cannot be left to chance: PostInfo turns 0 into 80, and the
  // DownFile addresses carry no port.
  static void SetUpTestSuite() {
    lock_ = std::make_unique<test::FixedPortLock>();
    server_ = std::make_unique<test::HttpTestServer>(
        std::vector<test::HttpTestServer::Listener>{{test::HttpTestServer::Kind::Plain, 80}});
  }
  // The reverse order of the setup: the server gives up the port before the lock lets another
  // holder try for it.
  static void TearDownTestSuite() {
    server_.reset();
    lock_.reset();
  }
  // The host is a child process and inherits the environment. With a proxy variable set, its
  // requests could go to the proxy and not to the server on 127.0.0.1.
  void SetUp() override { test::clearProxyEnvironment(); }

  // Static because the suite's setup functions are static and one server serves all tests of the
  // suite. The pointers let both objects be made in SetUpTestSuite rather than at program start.
  static std::unique_ptr<test::FixedPortLock> lock_;
  static std::unique_ptr<test::HttpTestServer> server_;
};
std::unique_ptr<test::FixedPortLock> HostHttpTest::lock_;
std::unique_ptr<test::HttpTestServer> HostHttpTest::server_;

TEST_F(HostHttpTest, PostInfoWritesPort80BackForPort0AndLeavesTheOtherArguments) {
  // The server gives this body under /file/answer, the path both calls below ask for.
  server_->putBody("answer", test::bytesOf("caf\xc3\xa9"));
  const test::ProcessResult result =
      Host().run({"--json", "HttpRequest", "postinfo", "127.0.0.1", "0", "/file/answer", "a=1"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  // The port went in as the text "0" and comes back as the number 80: the member writes to its
  // by-reference argument, and the JSON shows the arguments as they are after the call.
  EXPECT_EQ(result.out,
            "{\"result\": \"caf\xc3\xa9\", \"args\": [\"127.0.0.1\", 80, \"/file/answer\", \"a=1\"], \"events\": []}\n");
  // A port the member leaves alone comes back as it was passed.
  const test::ProcessResult same =
      Host().run({"--json", "HttpRequest", "PostInfo", "127.0.0.1", "80", "/file/answer", "a=1"});
  EXPECT_EQ(same.out,
            "{\"result\": \"caf\xc3\xa9\", \"args\": [\"127.0.0.1\", \"80\", \"/file/answer\", \"a=1\"], \"events\": []}\n");
}

TEST_F(HostHttpTest, DownFileReportsTrueOrFalse) {
  server_->putBody("body", test::bytesOf("downloaded"));
  Host host;
  const std::string target = host.dir().file("out.txt");
  const test::ProcessResult saved = host.run({"HttpDownload", "DownFile", "http://127.0.0.1/file/body", target});
  EXPECT_EQ(saved.exitStatus, 0) << saved.err;
  // A Boolean result is the word True in the output for people and a lower-case literal in JSON,
  // as the refused download below shows.
  EXPECT_EQ(saved.out, "True\n");
  EXPECT_EQ(test::readBytes(target), test::bytesOf("downloaded"));
  // The parent folders of this target do not exist, so the file cannot be created.
  const test::ProcessResult refused =
      host.run({"--json", "HttpDownload", "DownFile", "http://127.0.0.1/file/body", host.dir().file("no/such/dir/x")});
  // A download that cannot be saved is a result of false and not an error of the call, so the
  // status stays 0.
  EXPECT_EQ(refused.exitStatus, 0);
  // Only the start is compared, since the rest holds the target path inside the temporary
  // directory.
  EXPECT_TRUE(refused.out.starts_with("{\"result\": false, ")) << refused.out;
}

TEST(HostFiles, FileContentsAreBytesOrUtf8Text) {
  Host host;
  const std::string path = host.dir().file("input.bin");
  // The length 4 is given because the third byte is zero and would otherwise end the string. The
  // stream is a temporary, so the file is flushed and closed at the end of this statement, before
  // the host reads it.
  std::ofstream(path, std::ios::binary) << std::string("\xc3\xa9\x00\xff", 4);
  // As bytes: all four; as text: read as UTF-8 (the invalid byte becomes U+FFFD), then ANSI.
  const test::ProcessResult bytes = host.run({"Base64", "EncodeBase64Byte", "file:" + path});
  EXPECT_EQ(bytes.out, "w6kA/w==\n");
  const test::ProcessResult text = host.run({"--json", "Base64", "EncodeBase64String", "file:" + path});
  // The text has the units 00E9, 0000 and FFFD. In code page 1252 they become E9, 00 and "?" (3F),
  // and those three bytes encode to "6QA/".
  EXPECT_EQ(text.out, "{\"result\": \"6QA/\", \"args\": [\"\xc3\xa9\\u0000\xef\xbf\xbd\"], \"events\": []}\n");
}

// Standard input that cannot be read (a folder) is a file that cannot be read; a FIFO is read to its end.
TEST(HostFiles, StandardInputIsReadLikeAFile) {
  // In sh -c, the word after the script becomes $0, so the path of the command needs no quoting
  // inside the script. The shell can open "/" for reading, but reads from a folder fail, which
  // puts the failure in the host. exec lets the test see the host's own exit status.
  const test::ProcessResult folder =
      test::runProcess("/bin/sh", {"-c", "exec \"$0\" Base64 EncodeBase64Byte file:- </", VARNOK_HOST_PATH});
  EXPECT_EQ(folder.exitStatus, 2);
  EXPECT_EQ(folder.out, "");
  EXPECT_EQ(folder.err, "varnok: cannot read standard input\n");
  // Here the pipe is named as the path /dev/stdin, so it goes through the file: form with a path
  // and not through "file:-". A pipe has no size to ask for in advance.
  const test::ProcessResult piped = test::runProcess(
      "/bin/sh", {"-c", "printf 'ABC' | exec \"$0\" Base64 EncodeBase64Byte file:/dev/stdin", VARNOK_HOST_PATH});
  EXPECT_EQ(piped.exitStatus, 0) << piped.err;
  EXPECT_EQ(piped.out, "QUJD\n");
}

// A text result goes out in pieces: a surrogate pair where one piece would end (after 65,535
// units) stays one character in every form.
TEST(HostOutput, ALargeTextIsWrittenWholeInEveryForm) {
  Host host;
  const std::string path = host.dir().file("answer.txt");
  // The character in the middle is four bytes in UTF-8 and the two units D83D DE00 in UTF-16. The
  // text is 65535 + 2 + 70000 = 135537 units long, so there is text on both sides of the place
  // where the pieces meet.
  const std::string text = std::string(65535, 'a') + "\xf0\x9f\x98\x80" + std::string(70000, 'b');
  std::ofstream(path, std::ios::binary) << text;
  const test::ProcessResult human = host.run({"UTF8", "Decode", "file:" + path});
  EXPECT_EQ(human.exitStatus, 0) << human.err;
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts, well over a hundred
  // thousand characters each, on a failure.
  EXPECT_TRUE(human.out == text + "\n") << "the text came out changed";
  const test::ProcessResult json = host.run({"--json", "UTF8", "Decode", "file:" + path});
  // The check ends where the arguments begin: the file's content follows there as hex, since
  // Decode takes a byte array.
  EXPECT_TRUE(json.out.starts_with("{\"result\": \"" + text + "\", \"args\": [{\"bytes\": \""))
      << "the JSON text came out changed";
  const test::ProcessResult hex = host.run({"--hex", "UTF8", "Decode", "file:" + path});
  std::string expected;
  for (int i = 0; i < 65535; ++i) expected += "6100";
  // The surrogate pair D83D DE00 as stored, low byte first in each unit.
  expected += "3dd800de";
  for (int i = 0; i < 70000; ++i) expected += "6200";
  EXPECT_TRUE(hex.out == expected + "\n") << "the storage came out changed";
}

// The command's peak memory for an answer of 100 MB: the library's call holds the answer's text
// (twice its size), and the output adds pieces, never whole copies: at most 3.5 times the answer
// in every form. The peak is the command's own, taken by a small Python process that forks it
// (a process started straight from this test would count this test's own peak too).
struct OutputForm {
  const char* name;
  // These go before the class on the command line, and an empty list gives the output for people.
  std::vector<std::string> options;
  // What the command writes besides the answer's bytes, and how many bytes each of them becomes.
  std::function<std::string(int port)> frame;
  // 1 where an ASCII character is written as itself. 4 in hex, where each character is stored as
  // two bytes and each byte takes two digits.
  long bytesPerAnswerByte;
  friend void PrintTo(const OutputForm& form, std::ostream* os) { *os << form.name; }
};

class HostOutputLoad : public testing::TestWithParam<OutputForm> {};

TEST_P(HostOutputLoad, PostInfoOfALargeAnswerPeaksBelowThreeAndAHalfTimesItsSize) {
  if (test::kAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine, so the peak resident size "
                    "is not the command's own; the normal build runs this test";
  }
  constexpr long kSize = 100L * 1000 * 1000;
  const OutputForm& form = GetParam();
  test::clearProxyEnvironment();
  // No port is asked for, so the test reads it from the server, and this suite needs no lock on a
  // fixed port.
  const test::HttpTestServer server(std::vector<test::HttpTestServer::Listener>{{test::HttpTestServer::Kind::Plain}});
  test::ScratchDirectory temporaryDirectory;
  // Prints the command's exit status, the bytes it wrote and its peak resident size in kB.
  std::vector<std::string> args = {
      "-c",
      "import os, sys\n"
      "read, write = os.pipe()\n"
      "pid = os.fork()\n"
      "if pid == 0:\n"
      "    os.dup2(write, 1)\n"
      "    os.execv(sys.argv[1], sys.argv[1:])\n"
      "os.close(write)\n"
      "count = 0\n"
      "while piece := os.read(read, 1 << 20):\n"
      "    count += len(piece)\n"
      "_, status, usage = os.wait4(pid, 0)\n"
      "print(os.waitstatus_to_exitcode(status), count, usage.ru_maxrss)\n",
      VARNOK_HOST_PATH};
  // The script passes on sys.argv[1:], so the host's path must come first, then the options and
  // then the call. In the script the parent closes its writing end of the pipe, since its read
  // loop would otherwise never see the end of the output.
  args.insert(args.end(), form.options.begin(), form.options.end());
  // The port has the int: form so that the JSON shows it as a number, which is how the Json frame
  // writes it.
  for (const std::string& word : {std::string("HttpRequest"), std::string("PostInfo"), std::string("127.0.0.1"),
                                  "int:" + std::to_string(server.port()),
                                  "/generate?text=1&size=" + std::to_string(kSize), std::string("a=1")}) {
    args.push_back(word);
  }
  const test::ProcessResult result =
      test::runProcess("/usr/bin/python3", args, "", {{"TMPDIR", temporaryDirectory.path()}});
  // This is the status of the Python process; the host's own status is the first number it prints.
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  // Starts at a value that fails the check below, so a script that printed nothing is not taken
  // for a success.
  int status = -1;
  long written = 0;
  long peakKilobytes = 0;
  std::istringstream(result.out) >> status >> written >> peakKilobytes;
  EXPECT_EQ(status, 0);
  // The exact count shows that nothing was lost or doubled. In hex it is 4 * 100000000 plus one
  // newline, 400000001 bytes.
  EXPECT_EQ(written, form.bytesPerAnswerByte * kSize + static_cast<long>(form.frame(server.port()).size()));
  RecordProperty("peakKilobytes", static_cast<int>(peakKilobytes));
  // Linux gives the peak in units of 1024 bytes, so the size is put into the same unit: 100000000
  // >> 10 is 97656, and 35 * 97656 / 10 is 341796. Multiplying before dividing keeps the half in
  // integer arithmetic.
  EXPECT_LE(peakKilobytes, 35 * (kSize >> 10) / 10) << "peak " << peakKilobytes << " kB for an answer of "
                                                       << (kSize >> 10) << " kB";
}

// The Json frame is the whole output with an empty result. It spells the size as 100000000, so it
// has to change together with kSize.
INSTANTIATE_TEST_SUITE_P(
    Forms, HostOutputLoad,
    testing::Values(
        OutputForm{"ForPeople", {}, [](int) { return std::string("\n"); }, 1},
        OutputForm{"Json", {"--json"},
                   [](int port) {
                     return "{\"result\": \"\", \"args\": [\"127.0.0.1\", " + std::to_string(port) +
                            ", \"/generate?text=1&size=100000000\", \"a=1\"], \"events\": []}\n";
                   },
                   1},
        OutputForm{"Hex", {"--hex"}, [](int) { return std::string("\n"); }, 4}),
    test::caseName<OutputForm>);

// An argument past what a call can take (2^30 - 1 bytes) is a usage error: an endless source
// ends once it has given one byte more than that, and a regular file that long is refused by its
// size, unread. Each case reads up to a gibibyte, hence the suite's name.
TEST(HostArgumentLoad, PastTheLongestArgumentIsAUsageError) {
  test::ScratchDirectory scratch;
  const std::string sparse = scratch / "sparse.bin";
  // resize_file works on an existing file, so an empty one is made first.
  std::ofstream(sparse).close();
  // 2^31 bytes, twice what one argument may hold. The operand is a uintmax_t because 2 << 30 does
  // not fit in a 32-bit int. The file is all hole and takes up next to no disk space.
  std::filesystem::resize_file(sparse, std::uintmax_t{2} << 30);
  // 1073741823 is 2^30 - 1. The same ending serves files and standard input; the cases differ in
  // what stands before "holds".
  const std::string bound = "more than 1073741823 bytes, more than a call can take\n";
  struct Case {
    const char* name;
    std::string shellLine;  // "$0" is the command
    std::string message;
  };
  // The cases cover the ways an argument's data can come in: a path for a byte array, a path for a
  // text, a property value given with --set, and standard input. Each of the two bounds, by
  // reading and by size, is tried with a path and with standard input.
  const Case cases[] = {
      {"an endless device", "exec \"$0\" Base64 EncodeBase64Byte file:/dev/zero",
       "varnok: file /dev/zero holds " + bound},
      {"an endless device as a text", "exec \"$0\" Base64 EncodeBase64String file:/dev/zero",
       "varnok: file /dev/zero holds " + bound},
      {"an endless device for a property", "exec \"$0\" --set iniFileName=file:/dev/zero INIUtil GetIniS a b c",
       "varnok: file /dev/zero holds " + bound},
      {"endless standard input", "exec \"$0\" Base64 EncodeBase64Byte file:- </dev/zero",
       "varnok: standard input holds " + bound},
      {"a sparse file of 2 GiB", "exec \"$0\" Base64 EncodeBase64Byte file:" + sparse,
       "varnok: file " + sparse + " holds " + bound},
      {"a sparse file of 2 GiB on standard input", "exec \"$0\" Base64 EncodeBase64Byte file:- <" + sparse,
       "varnok: standard input holds " + bound},
  };
  for (const Case& c : cases) {
    // The shell is there for the redirections. exec puts the host in its place, so the status is
    // the host's own.
    const test::ProcessResult result = test::runProcess("/bin/sh", {"-c", c.shellLine, VARNOK_HOST_PATH});
    EXPECT_EQ(result.exitStatus, 2) << c.name;
    EXPECT_EQ(result.err, c.message) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
  }
}

// A result that cannot be written (a full disk here) is a failure, whatever the call gave.
TEST(HostOutput, AWriteThatFailsEndsWithStatus1AndAMessage) {
  // One case for each kind of output: the three result forms, an error as JSON, the two listings
  // and the version. The JSON error ends with status 1 even when it can be written, so for that
  // case it is the message check that shows the failed write was noticed.
  const std::string cases[] = {
      "Base64 EncodeBase64String hi",
      "--json Base64 EncodeBase64String hi",
      "--hex Base64 decodeBase64String QUJD",
      "--json Base64 EncodeBase64Byte int:5",  // the call's own error, as JSON on standard output
      "--list",
      "describe des",
      "--version",
  };
  for (const std::string& args : cases) {
    // The words are joined into the script unquoted and split by the shell, so a case must not
    // need quoting. Writes to /dev/full fail with ENOSPC.
    const test::ProcessResult result =
        test::runProcess("/bin/sh", {"-c", "exec \"$0\" " + args + " >/dev/full", VARNOK_HOST_PATH});
    EXPECT_EQ(result.exitStatus, 1) << args;
    // Only the start is compared, because a reason may or may not follow it.
    EXPECT_TRUE(result.err.starts_with("varnok: cannot write the output")) << args << ": " << result.err;
  }
  // Where the write fails at the end, the reason is known.
  const test::ProcessResult full = test::runProcess(
      "/bin/sh", {"-c", "exec \"$0\" Base64 EncodeBase64String hi >/dev/full", VARNOK_HOST_PATH});
  EXPECT_EQ(full.err, "varnok: cannot write the output: No space left on device\n");
}

// --- many calls in one process ---

struct BatchLine {
  std::string request;   // one line of standard input
  std::string response;  // the line it gives; empty for a line that gives none
};

// One process runs every line in order, so an object kept on one line is there on the next, and a
// malformed line does not stop the lines after it.
TEST(HostBatch, AnswersEveryLineInOrder) {
  const Host host;
  const std::string ini = (host.dir().path() / "app.ini").string();
  const std::vector<BatchLine> lines = {
      {R"j({"class": "Base64", "member": "EncodeBase64String", "args": ["hi"]})j",
       R"j({"result": "aGk=", "args": ["hi"], "events": []})j"},
      {"not json at all",
       R"j({"error": {"description": "line 2: not JSON: [json.exception.parse_error.101] parse error at line 1, )j"
       R"j(column 2: syntax error while parsing value - invalid literal; last read: 'no'", "source": "varnok --batch"}})j"},
      {"", ""},  // blank: skipped
      // Kept by name: the property set on the first line is there on the second.
      {R"j({"object": "settings", "class": "varnok.iniutil", "set": {"iniFileName": ")j" + ini +
           R"j("}, "member": "GetIniS", "args": ["main", "color", "blue"]})j",
       R"j({"result": "blue", "args": ["main", "color", "blue"], "events": []})j"},
      {R"j({"object": "settings", "member": "iniFileName"})j",
       R"j({"result": ")j" + ini + R"j(", "args": [], "events": []})j"},
      {R"j({"object": "settings", "class": "DES", "member": "decodeString"})j",
       R"j({"error": {"description": "line 6: object \"settings\" is of class INIUtil, not DES", "source": "varnok --batch"}})j"},
      // Without a name every line has an object of its own.
      {R"j({"class": "INIUtil", "member": "iniFileName"})j", R"j({"result": "", "args": [], "events": []})j"},
      // Every value form, given back by a member that returns its argument.
      {R"j({"class": "INIUtil", "member": "AppProFileName", "args": [{"bytes": "00ff"}]})j",
       R"j({"result": {"bytes": "00ff"}, "args": [{"bytes": "00ff"}], "events": []})j"},
      {R"j({"class": "INIUtil", "member": "AppProFileName", "args": [{"bytes": null}]})j",
       R"j({"result": {"bytes": null}, "args": [{"bytes": null}], "events": []})j"},
      {R"j({"class": "INIUtil", "member": "AppProFileName", "args": [{"packed": "414243"}]})j",
       R"j({"result": {"packed": "414243"}, "args": [{"packed": "414243"}], "events": []})j"},
      {R"j({"class": "INIUtil", "member": "AppProFileName", "args": [-7]})j", R"j({"result": -7, "args": [-7], "events": []})j"},
      {R"j({"class": "INIUtil", "member": "AppProFileName", "args": [2.5]})j", R"j({"result": 2.5, "args": [2.5], "events": []})j"},
      {R"j({"class": "INIUtil", "member": "AppProFileName", "args": [true]})j", R"j({"result": true, "args": [true], "events": []})j"},
      {R"j({"class": "INIUtil", "member": "AppProFileName", "args": [null]})j", R"j({"result": null, "args": [null], "events": []})j"},
      {R"j({"class": "INIUtil", "member": "AppProFileName", "args": ["int:5"]})j", R"j({"result": 5, "args": [5], "events": []})j"},
      // Strings take the argument forms, typed by the declaration; events are recorded.
      {R"j({"class": "Base64", "member": "EncodeBase64Byte", "args": ["hex:414243"]})j",
       R"j({"result": "QUJD", "args": [{"bytes": "414243"}], "events": []})j"},
      {R"j({"class": "DES", "member": "decodeString", "args": ["hBY54JWPj8aTlBmelKTXlW8hkJxlFkYx", "key"]})j",
       R"j({"result": "hello", "args": ["hBY54JWPj8aTlBmelKTXlW8hkJxlFkYx", "key"], "events": [{"Progress": 0}, )j"
       R"j({"Progress": 33}, {"Progress": 66}, {"Progress": 100}]})j"},
      // The call's own errors, as --json shows them.
      {R"j({"class": "Base64", "member": "EncodeBase64Byte", "args": [5]})j",
       R"j({"error": {"number": -2146828275, "description": "Type mismatch", "source": "varnok.Base64"}, "args": [5], "events": []})j"},
      {R"j({"class": "Nope", "member": "x", "args": ["a"]})j",
       R"j({"error": {"number": -2146827859, "description": "ActiveX component can't create object", "source": ""}, )j"
       R"j("args": ["a"], "events": []})j"},
      // Lines that are no call.
      {"[1, 2]", R"j({"error": {"description": "line 20: a call must be a JSON object", "source": "varnok --batch"}})j"},
      {R"j({"member": "x"})j", R"j({"error": {"description": "line 21: \"class\" is missing", "source": "varnok --batch"}})j"},
      {R"j({"class": "Base64"})j", R"j({"error": {"description": "line 22: \"member\" is missing", "source": "varnok --batch"}})j"},
      {R"j({"class": "Base64", "member": "x", "argz": []})j",
       R"j({"error": {"description": "line 23: unknown field \"argz\" (class, member, args, set, object)", "source": "varnok --batch"}})j"},
      {R"j({"class": "Base64", "member": "x", "args": "a"})j",
       R"j({"error": {"description": "line 24: \"args\" must be an array", "source": "varnok --batch"}})j"},
      {R"j({"object": "new", "member": "x"})j",
       R"j({"error": {"description": "line 25: object \"new\" is new: \"class\" must name its class", "source": "varnok --batch"}})j"},
      {R"j({"class": "Base64", "member": "EncodeBase64Byte", "args": [4294967296]})j",
       R"j({"error": {"description": "line 26: 4294967296 is out of range: a 32-bit integer is -2147483648 to 2147483647", )j"
       R"j("source": "varnok --batch"}})j"},
      {R"j({"class": "Base64", "member": "EncodeBase64Byte", "args": ["file:-"]})j",
       R"j({"error": {"description": "line 27: file:- cannot be read in --batch: standard input holds the calls", )j"
       R"j("source": "varnok --batch"}})j"},
      {R"j({"class": "Base64", "member": "EncodeBase64Byte", "args": ["hex:abc"]})j",
       R"j({"error": {"description": "line 28: hex: needs an even number of hex digits", "source": "varnok --batch"}})j"},
      {R"j({"class": "Base64", "member": "EncodeBase64Byte", "args": [{"bytes": 5}]})j",
       R"j({"error": {"description": "line 29: a hex value must be a string of hex digits", "source": "varnok --batch"}})j"},
      {R"j({"class": "Base64", "member": "EncodeBase64Byte", "args": [[1]]})j",
       R"j({"error": {"description": "line 30: a value must be a string, a number, true, false, null, {\"bytes\": HEX} or )j"
       R"j({\"packed\": HEX}, got [1]", "source": "varnok --batch"}})j"},
      // A line ended by CR LF is read without its CR.
      {R"j({"class": "Base64", "member": "EncodeBase64String", "args": ["ok"]})j" "\r",
       R"j({"result": "b2s=", "args": ["ok"], "events": []})j"},
  };
  std::string input;
  std::string expected;
  for (const BatchLine& line : lines) {
    input += line.request + "\n";
    // A request without a response adds nothing here, so the comparison also shows that the host
    // prints no empty line for it.
    if (!line.response.empty()) expected += line.response + "\n";
  }
  const test::ProcessResult result = host.run({"--batch"}, input);
  EXPECT_EQ(result.out, expected);
  // Lines that fail do not stop the run, but they make the final status 1.
  EXPECT_EQ(result.exitStatus, 1);
  // The errors themselves are in the JSON answers on standard output. Standard error holds just
  // the hint, with the number of its line in front, since a hint alone would not show which call
  // it belongs to.
  EXPECT_EQ(result.err, "varnok: line 19: hint: this library has no class Nope; varnok --list shows the classes\n");
}

TEST(HostBatch, SucceedsWhenEveryCallDoes) {
  // --codepage may stand beside --batch and holds for the calls that are read: "1tA=" is D6 D0,
  // the character's bytes in code page 936.
  const test::ProcessResult result = Host().run({"--codepage", "936", "--batch"},
                                                "{\"class\": \"Base64\", \"member\": \"EncodeBase64String\", \"args\": [\"\xe4\xb8\xad\"]}\n");
  EXPECT_EQ(result.out, "{\"result\": \"1tA=\", \"args\": [\"\xe4\xb8\xad\"], \"events\": []}\n");
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  // Empty standard input is a batch of no calls, which counts as a success and prints nothing.
  const test::ProcessResult empty = Host().run({"--batch"});
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.exitStatus, 0);
}

TEST(HostBatch, TakesNoCallOnTheCommandLine) {
  // The three cases are a call on the command line, an output option after --batch, and --set
  // before it, so the refusal does not depend on the order of the options.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--batch", "Base64", "EncodeBase64String", "a"}, {"--batch", "--json"}, {"--set", "a=b", "--batch"}}) {
    const test::ProcessResult result = Host().run(args);
    EXPECT_EQ(result.exitStatus, 2) << args.back();
    EXPECT_EQ(result.err, "varnok: --batch takes its calls from standard input: no CLASS, --set, --json or --hex\n");
  }
}

TEST(HostTypeInformation, DescribeShowsTheInterfaceTable) {
  const test::ProcessResult result = Host().run({"describe", "varnok.base64"});
  EXPECT_EQ(result.exitStatus, 0);
  // The table, then after a blank line the class's purpose and each member's summary.
  EXPECT_EQ(result.out.substr(0, result.out.find("\n\n") + 2),
            "class Base64 (varnok.Base64) {E6A96DB8-4C24-4908-989F-C4BC1E3F9FC1}\n"
            "interface _Base64 {C283A6C2-68D8-4D11-AF87-8F30C08483B2}, dual\n"
            "  dispatch id  member              parameters                        result\n"
            "  0x60030000   decodeBase64String  str2decode: text, by reference    text\n"
            "  0x60030001   decodeBase64Byte    str2decode: text, by reference    byte array\n"
            "  0x60030002   EncodeBase64Byte    sValue: byte array, by reference  text\n"
            "  0x60030003   EncodeBase64String  str2Encode: text, by reference    text\n\n");
}

TEST(HostHelp, ShowsOneUsageBlockWithTheOptionsAndArgumentForms) {
  const test::ProcessResult result = Host().run({"--help"});
  EXPECT_EQ(result.exitStatus, 0);
  // The parser's generated usage line would be a second "varnok [OPTIONS]" beside the command's own.
  for (const std::string_view once : {"Usage", "varnok [OPTIONS]"}) {
    std::size_t count = 0;
    // The search goes on one character after each match. The loop ends at npos, so a text that is
    // missing counts as 0 and fails just as a repeated one does.
    for (std::size_t at = result.out.find(once); at != std::string::npos; at = result.out.find(once, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << once << " in\n" << result.out;
  }
  // These are samples from different sections of the help, not its full text, so other wording may
  // change without touching this test.
  for (const char* part : {"Usage:\n  varnok [OPTIONS] CLASS MEMBER [ARG...]\n", "--json", "--registry FILE", "hex:HEX",
                           "Exit status: 0 success"}) {
    EXPECT_NE(result.out.find(part), std::string::npos) << part << " in\n" << result.out;
  }
}

TEST(HostTypeInformation, ListShowsEveryClassWithItsIdentifiers) {
  const test::ProcessResult result = Host().run({"--list"});
  EXPECT_EQ(result.exitStatus, 0);
  // Takes the first line with its newline. Without a newline npos + 1 wraps to 0, and the empty
  // string fails the comparison.
  EXPECT_EQ(result.out.substr(0, result.out.find('\n') + 1),
            "type library varnok 2.0 {B5B06840-8531-4EE7-A64C-BB7DE8DF9B77}, library version " + releaseVersion() +
                "\n");
  // Searched for anywhere in the output, so the order of the classes is left open, while the
  // spacing between the columns is fixed.
  EXPECT_NE(result.out.find("Base64        varnok.Base64        class {E6A96DB8-4C24-4908-989F-C4BC1E3F9FC1}  "
                            "_Base64 {C283A6C2-68D8-4D11-AF87-8F30C08483B2}\n"),
            std::string::npos);
}

}  // namespace
}  // namespace varnok
