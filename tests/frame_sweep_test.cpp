// Every member of every bound class, called late-bound with every wrong argument count and with
// every kind of value in every position: each call ends in a result or an automation error of
// the platform, never in a crash or a stray C++ exception.
//
// The calls run in a child process, so that a crash shows as a failed case rather than ending
// the test program. The child works in a scratch directory, makes its temporary files there,
// sends every request to a proxy on 127.0.0.1 where nothing listens and, where the system
// allows it, has no network at all, so none of the odd host names a value turns into leaves the
// machine.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "frame/ClassTable.h"
#include "frame/Objects.h"
#include "platform/AutomationError.h"
#include "tests/HttpTestServer.h"
#include "tests/LibraryLogs.h"
#include "tests/ScratchDirectory.h"

namespace varnok {
namespace {

struct NamedValue {
  const char* name;
  Variant value;
};

// One value of every kind a caller can hand over, and the edges of each.
std::vector<NamedValue> oddValues() {
  return {
      {"empty", Variant()},
      {"null", Variant(NullValue{})},
      {"int16 -1", Variant(std::int16_t{-1})},
      {"int16 min", Variant(std::numeric_limits<std::int16_t>::min())},
      {"int32 max", Variant(std::numeric_limits<std::int32_t>::max())},
      {"int32 min", Variant(std::numeric_limits<std::int32_t>::min())},
      {"true", Variant(true)},
      {"false", Variant(false)},
      {"double 1e300", Variant(1e300)},
      {"double -0.5", Variant(-0.5)},
      {"double NaN", Variant(std::numeric_limits<double>::quiet_NaN())},
      {"double infinity", Variant(std::numeric_limits<double>::infinity())},
      {"date far past", Variant(Date{-1e10})},
      {"date NaN", Variant(Date{std::numeric_limits<double>::quiet_NaN()})},
      {"date now", Variant(Date{45000.5})},
      {"text empty", Variant(Text())},
      {"text digits", Variant(Text(u"12"))},
      {"text with NUL", Variant(Text(std::u16string(u"a\0b", 3)))},
      {"text lone surrogate", Variant(Text(std::u16string(1, u'\xD800')))},
      {"text long", Variant(Text(std::u16string(5000, u'\u00E9')))},
      {"bytes absent", Variant(ByteArray::absent())},
      {"bytes empty", Variant(ByteArray{})},
      {"bytes", Variant(ByteArray{0xFF, 0x00, 0x80, 0x3D})},
      {"null object", Variant(ObjectRef())},
      {"error object", Variant(ObjectRef(std::make_shared<ErrorObject>(5, Text(u"bad"))))},
  };
}

// A harmless value of each declared type, for the positions not under test.
Variant plainValueOf(com::ValueType type) {
  switch (type) {
    case com::ValueType::Text: return Text(u"varnok-test.invalid");
    case com::ValueType::Int16:
    case com::ValueType::Int32: return std::int32_t{1};
    case com::ValueType::Boolean: return false;
    case com::ValueType::Double: return 1.0;
    case com::ValueType::Date: return Date{45000.5};
    case com::ValueType::Bytes: return ByteArray{1, 2, 3, 4, 5, 6, 7, 8};
    case com::ValueType::ErrorObject: return ObjectRef(std::make_shared<ErrorObject>(5, Text(u"x")));
    case com::ValueType::Variant:
    case com::ValueType::None: return Text(u"varnok-test.invalid");
  }
  return {};
}

const char* kindName(com::InvokeKind kind) {
  switch (kind) {
    case com::kInvokeMethod: return "method";
    case com::kInvokePropertyGet: return "get";
    case com::kInvokePropertyPut: return "put";
  }
  return "?";
}

// Calls one member and returns what was wrong with the outcome (empty when it was sound).
std::string callOnce(com::Dispatch& object, const frame::MemberBinding& member,
                     std::vector<Variant>& args, bool countIsRight) {
  Variant result;
  com::ExceptionInfo exception;
  std::uint32_t argError = 0;
  const com::HResult hr = object.Invoke(member.id, member.kind, args, &result, &exception, &argError);
  if (!countIsRight) {
    return hr == com::kBadParamCount ? "" : "wrong count answered " + std::to_string(hr);
  }
  if (com::succeeded(hr)) return "";
  if (hr != com::kException) return "answered " + std::to_string(hr);
  if (exception.number == com::kFail || exception.description.empty()) {
    return "stray exception: " + std::to_string(exception.number) + " " + exception.description;
  }
  return "";
}

// Runs every call; prints each case before it runs, and a line starting "FAULT" for each
// unsound outcome. Returns the number of faults.
int sweep() {
  int faults = 0;
  const std::vector<NamedValue> values = oddValues();
  for (const frame::ClassBinding* binding : frame::classTable()) {
    const com::Ref<com::Dispatch> object = frame::createObject(*binding);
    for (const frame::MemberBinding& member : binding->defaultInterface.members) {
      const std::string where = binding->name + "." + std::string(member.name) + " (" +
                                kindName(member.kind) + ")";
      const auto run = [&](std::vector<Variant> args, bool countIsRight, const std::string& what) {
        std::printf("%s %s\n", where.c_str(), what.c_str());
        std::fflush(stdout);
        const std::string fault = callOnce(*object, member, args, countIsRight);
        if (!fault.empty()) {
          std::printf("FAULT %s %s: %s\n", where.c_str(), what.c_str(), fault.c_str());
          ++faults;
        }
      };
      std::vector<Variant> plain;
      for (const com::ParamDesc& param : member.params) plain.push_back(plainValueOf(param.type));
      for (std::size_t count = 0; count <= plain.size() + 2; ++count) {
        if (count == plain.size()) continue;
        std::vector<Variant> args(count, Variant(Text(u"1")));
        run(args, false, std::to_string(count) + " arguments");
      }
      for (std::size_t position = 0; position < plain.size(); ++position) {
        for (const NamedValue& value : values) {
          std::vector<Variant> args = plain;
          args[position] = value.value;
          run(args, true, "argument " + std::to_string(position) + " " + value.name);
        }
      }
    }
  }
  return faults;
}

void isolateChild(const std::string& directory) {
  if (::chdir(directory.c_str()) != 0) ::_exit(3);
  ::setenv("TMPDIR", directory.c_str(), 1);
  ::setenv("HOME", directory.c_str(), 1);
  const std::string proxy = "http://127.0.0.1:" + std::to_string(test::closedPort());
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY"}) {
    ::setenv(name, proxy.c_str(), 1);
  }
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  (void)::unshare(CLONE_NEWNET);  // without the privilege, the proxy alone keeps requests here
}

TEST(FrameSweep, EveryMemberWithOddArgumentsEndsInAResultOrAnAutomationError) {
  test::ScratchDirectory directory;
  test::LibraryLogLock logs;  // LogTools writes its records to the library's logs
  int output[2];
  ASSERT_EQ(::pipe(output), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(output[1], STDOUT_FILENO);
    ::close(output[0]);
    ::close(output[1]);
    isolateChild(directory.path());
    const int faults = sweep();
    std::printf("DONE\n");
    std::fflush(stdout);
    ::_exit(faults == 0 ? 0 : 1);
  }
  ::close(output[1]);
  std::string log;
  char buffer[65536];
  for (ssize_t n; (n = ::read(output[0], buffer, sizeof buffer)) > 0;) {
    log.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(output[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  std::string lastCase;
  std::string faults;
  std::size_t calls = 0;
  for (std::size_t start = 0; start < log.size();) {
    const std::size_t end = log.find('\n', start);
    const std::string line = log.substr(start, end - start);
    if (line.starts_with("FAULT")) {
      faults += line + "\n";
    } else if (line != "DONE") {
      lastCase = line;
      ++calls;
    }
    start = end == std::string::npos ? log.size() : end + 1;
  }
  EXPECT_TRUE(WIFEXITED(status)) << "the sweep crashed in: " << lastCase;
  EXPECT_EQ(faults, "");
  EXPECT_TRUE(log.ends_with("DONE\n")) << "the sweep stopped early, at: " << lastCase;
  RecordProperty("calls", static_cast<int>(calls));
}

}  // namespace
}  // namespace varnok
