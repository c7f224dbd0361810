// The registry store, self-registration and CreateObject, with the real built library.
#include "platform/Registry.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "frame/ClassTable.h"
#include "frame/Exports.h"
#include "frame/LateBound.h"
#include "platform/AutomationError.h"
#include "platform/CreateObject.h"
#include "platform/ModuleFile.h"
#include "tests/LibraryLogs.h"
#include "tests/Subprocess.h"
#include "tests/TempDir.h"

namespace varnok {
namespace {

// Exercises the registry store from its in-memory key set up to object creation. The first tests
// work on Registry::Keys alone; the fixture then points the process-wide store location at a
// temporary file, and its tests go through Registry::update and Registry::read. On top of that,
// DllRegisterServer fills the store, CreateObject resolves a ProgID through it, and
// DllUnregisterServer takes the entries out again. The last test repeats this round with separate
// command processes, which hand state to each other through the store file.
TEST(RegistryKeys, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
  Registry::Keys keys;
  keys.setValue("CLSID\\{Ab}\\InprocServer32", "", "/lib/a.so");
  keys.setValue("clsid\\{AB}\\inprocserver32", "ThreadingModel", "Apartment");
  EXPECT_EQ(keys.value("CLSID\\{ab}\\INPROCSERVER32"), "/lib/a.so");
  EXPECT_EQ(keys.value("CLSID\\{AB}\\InprocServer32", "threadingmodel"), "Apartment");
  // A value that was not set gives nullopt, which callers can tell apart from a value that is set
  // but empty.
  EXPECT_EQ(keys.value("CLSID\\{AB}\\InprocServer32", "Other"), std::nullopt);
  const std::string text = keys.serialize();
  // Both writes must land in one section, headed by the {Ab} spelling of the first call. The value
  // with the empty name is written as @.
  EXPECT_NE(text.find("[CLSID\\{Ab}\\InprocServer32]\n@=/lib/a.so\nThreadingModel=Apartment\n"), std::string::npos)
      << text;
  // Parsing and serializing again must give the same text, so a store that is read and rewritten
  // without changes does not drift.
  const Registry::Keys back = Registry::Keys::parse(text);
  EXPECT_EQ(back.serialize(), text);
}

TEST(RegistryKeys, RemoveTreeTakesTheKeyAndWhatLiesBelowOnly) {
  Registry::Keys keys;
  keys.setValue("CLSID\\{A}", "", "a");
  keys.setValue("CLSID\\{A}\\ProgID", "", "a");
  keys.setValue("CLSID\\{AB}", "", "ab");
  // The lower-case argument must still match {A}. The sibling {AB} has to survive although its
  // name begins with the same letters.
  keys.removeTree("clsid\\{a}");
  EXPECT_FALSE(keys.hasKey("CLSID\\{A}"));
  EXPECT_FALSE(keys.hasKey("CLSID\\{A}\\ProgID"));
  EXPECT_EQ(keys.value("CLSID\\{AB}"), "ab");
  // CLSID was not set by itself; it exists because {AB} still lies below it.
  EXPECT_TRUE(keys.hasKey("CLSID"));
}

TEST(RegistryKeys, RefusesLineBreaksAndSkipsLinesThatAreNoEntries) {
  Registry::Keys keys;
  // The format holds one entry per line, so a stored break would split this value into "two" and a
  // separate line "lines" when read back.
  EXPECT_THROW(keys.setValue("A", "", "two\nlines"), std::invalid_argument);
  EXPECT_THROW(keys.setValue("A\nB", "", "x"), std::invalid_argument);
  // Traced line by line: stray=1 comes before any section, and the note and "no equals" lines hold
  // no equals sign, so these three are dropped. v=a=b splits at its first equals sign, giving v
  // the value a=b. The carriage returns do not end up in names or values.
  const Registry::Keys parsed = Registry::Keys::parse("stray=1\r\n[A]\r\n; note\r\nno equals\r\nv=a=b\r\n@=d\r\n");
  EXPECT_FALSE(parsed.hasKey("stray"));
  EXPECT_EQ(parsed.value("A", "v"), "a=b");
  EXPECT_EQ(parsed.value("A"), "d");
}

// Points the process's registry at a fresh file for one test.
class RegistryTest : public testing::Test {
 protected:
  void SetUp() override { Registry::setLocation(dir_.file("store/registry")); }
  // The location is shared by the whole process, so it must not go on pointing into this fixture's
  // directory when other tests run.
  void TearDown() override { Registry::setLocation({}); }

  test::TempDir dir_;
};

TEST_F(RegistryTest, UpdatesKeepWhatOthersWroteAndMissingFilesAreEmpty) {
  // Nothing has been written yet, and reading must give an empty key set instead of failing.
  EXPECT_FALSE(Registry::read().hasKey("A"));
  Registry::update([](Registry::Keys& keys) { keys.setValue("A", "", "1"); });
  // This callback sets B alone, so A survives only if update hands it the stored keys and not an
  // empty set.
  Registry::update([](Registry::Keys& keys) { keys.setValue("B", "", "2"); });
  const Registry::Keys keys = Registry::read();
  EXPECT_EQ(keys.value("A"), "1");
  EXPECT_EQ(keys.value("B"), "2");
}

// Each child makes 25 separate updates, so the 4 processes interleave 100 read-change-write rounds
// on one file. If two rounds overlapped, the later write would drop the other's entry, and the
// final loop would find it missing.
TEST_F(RegistryTest, ConcurrentProcessesKeepEachOthersEntries) {
  constexpr int kProcesses = 4;
  constexpr int kEntries = 25;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    // The children inherit the store location set in SetUp, so they all write to the same file.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int e = 0; e < kEntries; ++e) {
        Registry::update([&](Registry::Keys& keys) {
          keys.setValue("Test\\" + std::to_string(p) + "\\" + std::to_string(e), "", "x");
        });
      }
      // Ends the child without unwinding. Otherwise it would go on through the parent's part of
      // the test and run the fixture's cleanup on the shared directory.
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const Registry::Keys keys = Registry::read();
  for (int p = 0; p < kProcesses; ++p) {
    for (int e = 0; e < kEntries; ++e) {
      EXPECT_TRUE(keys.value("Test\\" + std::to_string(p) + "\\" + std::to_string(e))) << p << " " << e;
    }
  }
}

TEST_F(RegistryTest, AFileThatCannotBeWrittenRefusesRegistration) {
  // The parent of this path is made a regular file on the next line, so the store cannot be
  // created there. Registration must report that as a result code.
  Registry::setLocation(dir_.file("plain-file/registry"));
  std::ofstream(dir_.file("plain-file")) << "not a directory";
  EXPECT_EQ(DllRegisterServer(), com::kSelfRegClass);
}

// Gives the error number of a failed creation, or 0 when the object was made. Exceptions of other
// types pass through to the test.
std::int32_t creationError(std::string_view progId) {
  try {
    CreateObject(progId);
  } catch (const AutomationError& error) {
    return error.number();
  }
  return 0;
}

TEST_F(RegistryTest, RegisterCreateCallUnregister) {
  // An entry that belongs to nobody here, checked again after unregistration to show that only the
  // library's own keys go.
  Registry::update([](Registry::Keys& keys) { keys.setValue("Other\\Entry", "", "kept"); });
  ASSERT_EQ(DllRegisterServer(), com::kOk);

  const Registry::Keys keys = Registry::read();
  const std::string library = ModuleFile::path();
  // The server is the file that holds the code: this program, which links the library's objects.
  EXPECT_EQ(std::filesystem::canonical(library), std::filesystem::canonical("/proc/self/exe")) << library;
  for (const frame::ClassBinding* binding : frame::classTable()) {
    const std::string key = "CLSID\\" + binding->clsid.toString();
    EXPECT_EQ(keys.value(key), binding->progId());
    EXPECT_EQ(keys.value(key + "\\InprocServer32"), library);
    EXPECT_EQ(keys.value(key + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(keys.value(key + "\\ProgID"), binding->progId());
    EXPECT_EQ(keys.value(binding->progId() + "\\CLSID"), binding->clsid.toString());
    EXPECT_EQ(keys.value("Interface\\" + binding->defaultInterface.iid.toString()), binding->defaultInterface.name);
    EXPECT_EQ(keys.value("Interface\\" + binding->defaultInterface.iid.toString() + "\\TypeLib"),
              frame::ids::kTypeLibrary.toString());
  }
  const std::string typeLibrary = "TypeLib\\" + frame::ids::kTypeLibrary.toString() + "\\2.0";
  EXPECT_EQ(keys.value(typeLibrary), "varnok");
  EXPECT_EQ(keys.value(typeLibrary + "\\0\\linux"), library);
  // The loop above covers default interfaces only; event interfaces are registered as well.
  EXPECT_EQ(keys.value("Interface\\" + frame::ids::kDES.eventInterface->toString()), "__DES");

  // The loader cannot open a program as a library, so the shipped library stands in for this one
  // as the server that CreateObject loads.
  const std::string shipped = (test::libraryDirectory() / "libvarnok.so.1").string();
  // Replaces just the server path of each class. The keys snapshot read earlier is a separate
  // object and does not change with the store.
  Registry::update([&](Registry::Keys& entries) {
    for (const frame::ClassBinding* binding : frame::classTable()) {
      entries.setValue("CLSID\\" + binding->clsid.toString() + "\\InprocServer32", "", shipped);
    }
  });
  // The ProgID is spelled in another case on purpose, as lookups ignore it.
  frame::LateBoundObject codec(CreateObject("VARNOK.base64"), "varnok.Base64");
  std::vector<Variant> args{Text(u"AB")};
  // The bytes 41 42 hex split into the six-bit groups 16, 20 and 8, which are Q, U and I, and one
  // = pads the result.
  EXPECT_EQ(codec.call("EncodeBase64String", args), Variant(Text(u"QUI=")));

  // The class entries now name the shipped library instead of this program, and they must be
  // removed all the same.
  ASSERT_EQ(DllUnregisterServer(), com::kOk);
  EXPECT_EQ(creationError("varnok.Base64"), PlatformError::kCannotCreateObject);
  const Registry::Keys after = Registry::read();
  EXPECT_EQ(after.value("Other\\Entry"), "kept");
  // A key exists while anything lies below it, so the absence of these three roots shows that no
  // subkey was left behind.
  EXPECT_FALSE(after.hasKey("CLSID"));
  EXPECT_FALSE(after.hasKey("Interface"));
  EXPECT_FALSE(after.hasKey("TypeLib"));
  // The object made before stays usable.
  EXPECT_EQ(codec.call("EncodeBase64String", args), Variant(Text(u"QUI=")));
}

// The 32-bit and 64-bit Windows libraries share one type-library key; so may another platform's
// registration here. Unregistering removes this platform's file only and keeps what is left.
TEST_F(RegistryTest, UnregistrationKeepsAnotherPlatformsTypeLibraryFile) {
  const std::string typeLibrary = "TypeLib\\" + frame::ids::kTypeLibrary.toString() + "\\2.0";
  Registry::update([&](Registry::Keys& keys) { keys.setValue(typeLibrary + "\\0\\win32", "", "C:\\v\\varnok.dll"); });
  ASSERT_EQ(DllRegisterServer(), com::kOk);
  ASSERT_EQ(DllUnregisterServer(), com::kOk);
  Registry::Keys keys = Registry::read();
  EXPECT_EQ(keys.value(typeLibrary + "\\0\\win32"), "C:\\v\\varnok.dll");
  EXPECT_FALSE(keys.hasKey(typeLibrary + "\\0\\linux"));
  // The library's name stays because the win32 entry still lies under the same version key.
  EXPECT_EQ(keys.value(typeLibrary), "varnok");
  EXPECT_FALSE(keys.hasKey("CLSID"));
  EXPECT_FALSE(keys.hasKey("Interface"));

  // Once the other file is gone too, the whole type library goes with the next unregistration.
  Registry::update([&](Registry::Keys& store) { store.removeTree(typeLibrary + "\\0\\win32"); });
  // The class and interface entries are already gone, so this also shows that unregistering
  // succeeds when they are absent.
  ASSERT_EQ(DllUnregisterServer(), com::kOk);
  EXPECT_FALSE(Registry::read().hasKey("TypeLib"));
}

TEST_F(RegistryTest, CreationFailsForEveryBrokenLink) {
  const std::string clsid = frame::ids::kBase64.clsid.toString();
  // Writes the two links that lead from a ProgID to a server: the ProgID's class identifier, and
  // that class's library path. The identifier is taken as text so that a malformed one can be
  // stored.
  auto registerServer = [&](const std::string& progId, const std::string& classId, const std::string& path) {
    Registry::update([&](Registry::Keys& keys) {
      keys.setValue(progId + "\\CLSID", "", classId);
      keys.setValue("CLSID\\" + classId + "\\InprocServer32", "", path);
    });
  };
  registerServer("Test.NoLibrary", clsid, dir_.file("missing.so"));
  registerServer("Test.BadIdentifier", "{not-a-guid}", ModuleFile::path());
  const com::Guid unknownClass{0x12345678, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
  registerServer("Test.UnknownClass", unknownClass.toString(), ModuleFile::path());
  std::ofstream(dir_.file("not-a-library.so")) << "text";
  registerServer("Test.NotALibrary", clsid, dir_.file("not-a-library.so"));
  // Test.Unregistered has no entries at all. Every name must give the same error number, and
  // creationError's 0 for success would fail the check.
  for (const char* progId : {"Test.Unregistered", "Test.NoLibrary", "Test.BadIdentifier", "Test.UnknownClass",
                             "Test.NotALibrary"}) {
    EXPECT_EQ(creationError(progId), PlatformError::kCannotCreateObject) << progId;
  }
}

// Registration and creation through the varnok command, with the default store location.
TEST(HostRegistry, RegisterCreateUnregisterThroughTheCommand) {
  test::TempDir data;
  // Moves the default store into the temporary directory, so the command does not touch the user's
  // own registry.
  const std::vector<std::pair<std::string, std::string>> env{{"XDG_DATA_HOME", data.path().string()}};
  auto run = [&](const std::vector<std::string>& args) { return test::runProcess(VARNOK_HOST_PATH, args, {}, env); };

  const test::ProcessResult registered = run({"register"});
  EXPECT_EQ(registered.exitStatus, 0) << registered.err;
  EXPECT_TRUE(std::filesystem::exists(data.path() / "varnok" / "registry"));
  const test::ProcessResult created = run({"--registered", "--json", "varnok.des", "decodeString",
                                           "hBY54JWPj8aTlBmelKTXlW8hkJxlFkYx", "key"});
  EXPECT_EQ(created.exitStatus, 0) << created.err;
  // The output continues after the result, so only its beginning is compared; the progress event
  // is searched for anywhere in it.
  EXPECT_TRUE(created.out.starts_with("{\"result\": \"hello\", ")) << created.out;
  EXPECT_NE(created.out.find("{\"Progress\": 100}"), std::string::npos) << created.out;

  EXPECT_EQ(run({"unregister"}).exitStatus, 0);
  const test::ProcessResult refused = run({"--registered", "Base64", "EncodeBase64String", "x"});
  EXPECT_EQ(refused.exitStatus, 1);
  // The low word 1AD hex is 429, the classic automation error number for this message.
  EXPECT_EQ(refused.err, "error 0x800A01AD: ActiveX component can't create object\n");
  // The library's own factory needs no registration.
  EXPECT_EQ(run({"Base64", "EncodeBase64String", "x"}).out, "eA==\n");
}

}  // namespace
}  // namespace varnok
