// INIUtil and LogTools under faults made for real: several processes at one file, a writer killed
// at random moments, and a full disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/FileDescriptor.h"
#include "platform/posix/ProfileTemporaries.h"
#include "settings/INIUtil.h"
#include "settings/LogTools.h"
#include "tests/CaseName.h"
#include "tests/IniTestFiles.h"
#include "tests/LibraryLogs.h"
#include "tests/ScratchDirectory.h"
#include "tests/SmallFileSystem.h"
#include "tests/Subprocess.h"

namespace varnok {
namespace {

namespace fs = std::filesystem;
using test::readFileBytes;
using test::writeFileBytes;

// Runs `work` in a child process, which ends with status 0 when `work` returned.
template <typename Work>
pid_t startChild(Work work) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    work();
    ::_exit(0);
  }
  return pid;
}

bool endedWell(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

using test::iniFor;
using test::keyName;

// Names in `directory` other than `keep`.
std::vector<std::string> othersIn(const std::string& directory, const std::string& keep) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name != keep && !name.starts_with("filler-")) names.push_back(name);
  }
  return names;
}

// --- INI ---

// Eight processes each add 500 keys of their own to one file; the lock each write holds from
// reading to replacing keeps every key.
TEST(IniLoad, EightProcessesWritingOneFileKeepEveryKey) {
  constexpr int kProcesses = 8;
  constexpr int kKeys = 500;
  test::ScratchDirectory directory;
  const std::string file = directory / "shared.ini";
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(startChild([&] {
      INIUtil ini = iniFor(file);
      for (int k = 0; k < kKeys; ++k) {
        ini.SetIniS(u"Shared", keyName(p, k), Text::fromUtf8(std::to_string(p * kKeys + k)));
      }
    }));
  }
  for (pid_t child : children) EXPECT_TRUE(endedWell(child));
  INIUtil ini = iniFor(file);
  int missing = 0;
  for (int p = 0; p < kProcesses; ++p) {
    for (int k = 0; k < kKeys; ++k) {
      if (ini.GetIniS(u"Shared", keyName(p, k), u"missing") !=
          Text::fromUtf8(std::to_string(p * kKeys + k))) {
        ++missing;
      }
    }
  }
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(othersIn(directory.path(), "shared.ini"), std::vector<std::string>{});
}

// Threads of one process each take the file's lock on their own descriptor, so they take turns as
// processes do.
TEST(IniConcurrentThreads, WritingOneFileKeepEveryKey) {
  constexpr int kThreads = 4;
  constexpr int kKeys = 50;
  test::ScratchDirectory directory;
  const std::string file = directory / "shared.ini";
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      INIUtil ini = iniFor(file);
      for (int k = 0; k < kKeys; ++k) ini.SetIniS(u"Shared", keyName(t, k), u"set");
    });
  }
  for (std::thread& thread : threads) thread.join();
  INIUtil ini = iniFor(file);
  int missing = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeys; ++k) {
      if (ini.GetIniS(u"Shared", keyName(t, k), u"-") != Text(u"set")) ++missing;
    }
  }
  EXPECT_EQ(missing, 0);
}

// The content of `path`, or nullopt when there is no such file.
std::optional<std::string> contentOf(const std::string& path) {
  if (!fs::exists(path)) return std::nullopt;
  return readFileBytes(path);
}

// A writer killed with SIGKILL at a random moment leaves the file whole: either as it was (or
// still missing) or with the change, never part-written or empty. A killed writer may leave its
// unfinished temporary file beside it; the next writer removes it.
class KilledIniWriterLoad : public ::testing::TestWithParam<bool> {};

TEST_P(KilledIniWriterLoad, LeavesOldOrNewContent) {
  constexpr int kTrials = 200;
  const bool fileExists = GetParam();
  test::ScratchDirectory directory;
  const std::string file = directory / "settings.ini";
  std::optional<std::string> old;
  if (fileExists) {
    old = "[Main]\r\n";
    for (int k = 0; k < 3000; ++k) {
      *old += "key" + std::to_string(k) + "=value " + std::to_string(k) + "\r\n";
    }
  }
  const auto restore = [&] {
    if (old) {
      writeFileBytes(file, *old);
    } else {
      fs::remove(file);
    }
    for (const std::string& name : othersIn(directory.path(), "settings.ini")) {
      fs::remove(directory / name);
    }
  };
  const auto change = [&] { iniFor(file).SetIniS(u"Main", u"key1500", u"changed"); };

  // The new content, and how long a whole write takes from fork to exit.
  restore();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(endedWell(startChild(change)));
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);
  const std::optional<std::string> changed = contentOf(file);
  ASSERT_TRUE(changed.has_value());
  ASSERT_NE(changed, old);

  std::mt19937 random(20261213);
  std::uniform_int_distribution<long> delayMicroseconds(0, std::max<long>(whole.count() * 3 / 2, 1));
  int foundOld = 0;
  int foundNew = 0;
  int leftTemporary = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    restore();
    const pid_t child = startChild(change);
    const long delay = delayMicroseconds(random);
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const std::optional<std::string> after = contentOf(file);
    if (after == old) {
      ++foundOld;
    } else if (after == changed) {
      ++foundNew;
    } else {
      ADD_FAILURE() << "trial " << trial << " (killed after " << delay << " us) left "
                    << after.value_or("").size()
                    << " bytes that are neither the old nor the new content";
    }
    if (!othersIn(directory.path(), "settings.ini").empty()) ++leftTemporary;
    iniFor(file).SetIniS(u"Main", u"next", u"writer");
    EXPECT_EQ(othersIn(directory.path(), "settings.ini"), std::vector<std::string>{})
        << "trial " << trial << ": the next writer left a temporary file";
  }
  // The delays span the whole write, so both outcomes must have come up.
  EXPECT_GT(foundOld, 0);
  EXPECT_GT(foundNew, 0);
  RecordProperty("old", foundOld);
  RecordProperty("new", foundNew);
  RecordProperty("left_temporary", leftTemporary);
}

INSTANTIATE_TEST_SUITE_P(Files, KilledIniWriterLoad, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "FileExists" : "NoFileYet"; });

// A child process that makes a temporary file beside `file` as a writer does, fills part of it and
// then waits, alive, until it is killed. Its pid and the file's name.
struct TemporaryHolder {
  pid_t pid;
  std::string name;
};

TemporaryHolder holdTemporaryOf(const std::string& file) {
  int report[2];
  if (::pipe(report) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = startChild([&] {
    ::close(report[0]);
    const fs::path path(file);
    const FileDescriptor folder(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY));
    const std::string baseName = path.filename();
    // Named, as a writer's file is from just before it is renamed into place.
    std::optional<ProfileTemporaries::Temporary> temporary =
        ProfileTemporaries::create(folder.get(), baseName, 0600);
    if (!temporary || !ProfileTemporaries::giveName(folder.get(), baseName, *temporary) ||
        ::write(temporary->fd.get(), "[Main]\r\nhalf", 12) != 12) {
      ::_exit(1);
    }
    const std::string name = (path.parent_path() / temporary->name).string() + '\n';
    if (::write(report[1], name.data(), name.size()) != static_cast<ssize_t>(name.size())) {
      ::_exit(1);
    }
    for (;;) ::pause();
  });
  ::close(report[1]);
  std::string name;
  char byte = 0;
  while (::read(report[0], &byte, 1) == 1 && byte != '\n') name += byte;
  ::close(report[0]);
  return {pid, name};
}

void killAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// The next writer of a file removes the temporary files of killed writers and of no process at all,
// and leaves those of live writers, and every file of another name, alone.
TEST(IniStaleTemporaries, NextWriterRemovesOnlyThoseNoLiveWriterHolds) {
  test::ScratchDirectory directory;
  const std::string file = directory / "settings.ini";
  writeFileBytes(file, "[Main]\r\nk=1\r\n");
  const TemporaryHolder live = holdTemporaryOf(file);
  const TemporaryHolder killed = holdTemporaryOf(file);
  ASSERT_TRUE(fs::exists(live.name) && fs::exists(killed.name));
  killAndReap(killed.pid);
  const std::string unheld = file + ".varnok-tmp-1-1";  // as an older, long gone writer left it
  const std::vector<std::string> others = {file + ".bak", file + ".varnok-tmp-",
                                           directory / "other.ini.varnok-tmp-1-1"};
  for (const std::string& name : others) writeFileBytes(name, "not ours to remove");
  writeFileBytes(unheld, "[Main]\r\nha");

  iniFor(file).SetIniS(u"Main", u"k", u"2");
  EXPECT_EQ(readFileBytes(file), "[Main]\r\nk=2\r\n");
  EXPECT_TRUE(fs::exists(live.name)) << "a live writer's file was removed";
  EXPECT_FALSE(fs::exists(killed.name));
  EXPECT_FALSE(fs::exists(unheld));
  for (const std::string& name : others) EXPECT_TRUE(fs::exists(name)) << name;

  killAndReap(live.pid);
  iniFor(file).DelIniKey(u"Main", u"absent");  // a writer that finds nothing to change
  EXPECT_FALSE(fs::exists(live.name));
  EXPECT_EQ(readFileBytes(file), "[Main]\r\nk=2\r\n");
}

// A file that does not exist yet is created by a writer that holds no lock on it; that writer
// removes what killed writers left all the same.
TEST(IniStaleTemporaries, WriterCreatingTheFileRemovesThemToo) {
  test::ScratchDirectory directory;
  const std::string file = directory / "settings.ini";
  const TemporaryHolder live = holdTemporaryOf(file);
  const TemporaryHolder killed = holdTemporaryOf(file);
  killAndReap(killed.pid);
  iniFor(file).SetIniS(u"Main", u"k", u"1");
  EXPECT_EQ(readFileBytes(file), "[Main]\r\nk=1\r\n");
  EXPECT_TRUE(fs::exists(live.name));
  EXPECT_FALSE(fs::exists(killed.name));
  killAndReap(live.pid);
}

// A writer creating the file that was killed after linking its complete file under the name, but
// before removing the temporary name, leaves a second name of the settings file itself; the next
// writer locks that very file, and still removes the name.
TEST(IniStaleTemporaries, NextWriterRemovesACreatorsLeftoverNameOfTheFileItself) {
  test::ScratchDirectory directory;
  const std::string file = directory / "settings.ini";
  const std::string leftover = file + ".varnok-tmp-1-1";
  writeFileBytes(leftover, "[Main]\r\nk=1\r\n");
  fs::create_hard_link(leftover, file);

  iniFor(file).SetIniS(u"Main", u"k", u"2");
  EXPECT_EQ(readFileBytes(file), "[Main]\r\nk=2\r\n");
  EXPECT_EQ(othersIn(directory.path(), "settings.ini"), std::vector<std::string>{});
}

// On a full disk a write fails while the new content is being written: the file keeps its old
// content (a missing file stays missing), no temporary file stays, and once there is room again
// writes work.
class IniFullDiskTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(IniFullDiskTest, LeavesTheOldFileIntact) {
  test::SmallFileSystem disk(128);
  if (!disk.mounted()) GTEST_SKIP() << disk.refusal();
  const std::string file = disk / "settings.ini";
  std::string old = "[Main]\r\n";
  for (int k = 0; old.size() < 2 * test::SmallFileSystem::kPage; ++k) {
    old += "key" + std::to_string(k) + "=value " + std::to_string(k) + "\r\n";
  }
  writeFileBytes(file, old);
  disk.fillLeaving(GetParam());
  INIUtil ini = iniFor(file);
  ini.SetIniS(u"Main", u"added", u"a new value");
  EXPECT_EQ(ini.GetIniS(u"Main", u"absent", u"default"), Text(u"default"));
  EXPECT_EQ(readFileBytes(file), old);
  // A file that did not exist yet stays missing: no empty or partial file appears.
  iniFor(disk / "new.ini").SetIniS(u"Main", u"long", Text(std::u16string(6000, u'v')));
  EXPECT_FALSE(fs::exists(disk / "new.ini"));
  EXPECT_EQ(othersIn(disk.path(), "settings.ini"), std::vector<std::string>{});

  disk.empty();
  ini.SetIniS(u"Main", u"added", u"a new value");
  EXPECT_EQ(ini.GetIniS(u"Main", u"added", u"default"), Text(u"a new value"));
  EXPECT_EQ(ini.GetIniS(u"Main", u"key3", u"default"), Text(u"value 3"));
}

INSTANTIATE_TEST_SUITE_P(FreePages, IniFullDiskTest, ::testing::Values(0u, 1u),
                         [](const auto& test) { return "Pages" + std::to_string(test.param); });

// --- logs ---

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start) + "<no line end>");
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Several processes append records to the data log at once: every line arrives whole and none
// is lost (the lines of two records may interleave; nothing holds a record together).
TEST(LogConcurrency, ProcessesAppendingAtOnceLoseNoLine) {
  constexpr int kProcesses = 4;
  constexpr int kRecords = 200;
  test::LibraryLogLock lock;
  const std::string appended = test::appendedTo("Data.log", [&] {
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
      children.push_back(startChild([p] {
        LogTools log;
        for (int r = 0; r < kRecords; ++r) {
          log.WriteLog(Date{45000.5}, Text::fromUtf8("process " + std::to_string(p)),
                       Text::fromUtf8("record " + std::to_string(p) + "." + std::to_string(r)));
        }
      }));
    }
    for (pid_t child : children) EXPECT_TRUE(endedWell(child));
  });
  std::map<std::string, int> counts;
  for (const std::string& line : linesOf(appended)) ++counts[line];
  EXPECT_EQ(counts[std::string(51, '-')], kProcesses * kRecords);
  EXPECT_EQ(counts["DATE->2023-03-15 12:00:00"], kProcesses * kRecords);
  for (int p = 0; p < kProcesses; ++p) {
    EXPECT_EQ(counts["NAME->process " + std::to_string(p)], kRecords) << p;
    for (int r = 0; r < kRecords; ++r) {
      const std::string info = "INFO->record " + std::to_string(p) + "." + std::to_string(r);
      EXPECT_EQ(counts[info], 1) << info;
    }
  }
  EXPECT_EQ(linesOf(appended).size(), static_cast<std::size_t>(4 * kProcesses * kRecords));
}

// The logs lie beside the library file, so the test puts a copy of the library on a small disk
// and has the varnok command load it from there.
TEST(LogFullDisk, FailsMidRecordWithDiskFullAndTheNextCallWorks) {
  const fs::path library = fs::canonical(test::libraryDirectory() / "libvarnok.so.1");
  test::SmallFileSystem disk(fs::file_size(library) / 1024 + 64);
  if (!disk.mounted()) GTEST_SKIP() << disk.refusal();
  fs::copy_file(library, disk / "libvarnok.so.1");
  const std::vector<std::pair<std::string, std::string>> environment = {
      {"LD_LIBRARY_PATH", disk.path()}};
  const auto writeLog = [&](const std::string& name, const std::string& message) {
    return test::runProcess(VARNOK_HOST_PATH, {"LogTools", "WriteLog", "date:0", name, message}, {},
                            environment);
  };
  // One page is left: the first lines fit, the message line does not.
  disk.fillLeaving(1);
  const std::string longName(3000, 'n');
  const test::ProcessResult full = writeLog(longName, std::string(3000, 'm'));
  EXPECT_EQ(full.exitStatus, 1);
  EXPECT_EQ(full.err, "error 0x800A003D: Disk full (varnok.LogTools)\n");
  const std::string kept = readFileBytes(disk / "Data.log");
  const std::string head = std::string(51, '-') + "\r\nDATE->1899-12-30 00:00:00\r\nNAME->" +
                           longName + "\r\n";
  EXPECT_TRUE(kept.starts_with(head)) << kept.substr(0, 100);
  EXPECT_LT(kept.size(), head.size() + 6 + 3000 + 2) << "the message line cannot have fitted";

  disk.empty();
  const test::ProcessResult next = writeLog("next", "works");
  EXPECT_EQ(next.exitStatus, 0) << next.err;
  EXPECT_EQ(readFileBytes(disk / "Data.log"),
            kept + std::string(51, '-') +
                "\r\nDATE->1899-12-30 00:00:00\r\nNAME->next\r\nINFO->works\r\n");
}

}  // namespace
}  // namespace varnok
