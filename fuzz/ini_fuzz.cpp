// The INI reader and writer on random file contents with random calls: INIUtil's four members and
// the platform's profile calls with buffers of every size, on a writable, a read-only, a linked,
// a missing and an unnamed file, in each of the code pages a host may choose. Nothing may crash,
// read or write outside a buffer, or leave a temporary file behind, and for names and values
// that the file syntax keeps as they are:
//  - a value set reads back as set, a key or section deleted reads as missing;
//  - GetIniS returns the first 143 bytes of a value present, or else writes and returns its
//    default;
//  - a key in another section (or another key of the same section) keeps its value;
//  - a file without write permission keeps every byte;
//  - a name or value that would change the file's lines (a line break or NUL anywhere, "=" in a
//    key or a key opening with "[", "]" in a section name) is refused with "Invalid procedure
//    call or argument", and the file keeps every byte; nothing else is refused.
//
// Input: the file's first content, then calls; see FuzzedDataProvider for how strings and choices
// are taken from the bytes.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "platform/AutomationError.h"
#include "platform/CodePage.h"
#include "platform/ProfileFile.h"
#include "settings/INIUtil.h"

using varnok::Text;
using varnok::fuzz::require;
namespace fs = std::filesystem;

namespace {

// The longest value GetIniS hands back, in bytes.
constexpr std::size_t kGetIniSLimit = 143;
// The default that tells a missing key from a present one; no file line can hold a line break.
constexpr const char* kMissing = "\n";

// A scratch directory for the whole run. Under /dev/shm when there is one: every write flushes
// the file to disk, which a memory file system makes cheap.
class Scratch {
 public:
  Scratch() {
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "varnok-ini-fuzz-XXXXXX").string();
    require(::mkdtemp(pattern.data()) != nullptr, "the scratch directory is made");
    directory_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  fs::path file() const { return directory_ / "settings.ini"; }
  fs::path link() const { return directory_ / "link.ini"; }
  fs::path missingDirectoryFile() const { return directory_ / "missing" / "settings.ini"; }
  const fs::path& directory() const { return directory_; }

  // Puts `content` into the file, writable, with the link pointing at it.
  void reset(const std::string& content) const {
    std::error_code ignored;
    fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write, ignored);
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << content;
    if (!fs::is_symlink(link())) fs::create_symlink(file().filename(), link());
  }

  // Only the file and the link: a write left no temporary file.
  bool holdsOnlyItsFiles() const {
    return std::distance(fs::directory_iterator(directory_), fs::directory_iterator()) == 2;
  }

 private:
  fs::path directory_;
};

const Scratch& scratch() {
  static const Scratch instance;
  return instance;
}

std::string fileBytes(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

bool writable(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

// A name the file syntax keeps as it is: letters, digits and "_" only.
bool plainName(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  });
}

// A value the file syntax keeps as it is: visible ASCII without quotes (so never enclosed in
// them) and without white space at its ends.
bool plainValue(const std::string& value) {
  return std::all_of(value.begin(), value.end(), [](unsigned char c) {
    return c > ' ' && c < 0x7F && c != '"' && c != '\'';
  });
}

enum class Call { GetIniS, SetIniS, DelIniKey, DelIniSec, ReadIntoBuffer, ToggleReadOnly, ChooseCodePage, ChooseFile };

bool holdsLineCharacter(const std::string& text) { return text.find_first_of(std::string("\0\r\n", 3)) != std::string::npos; }

// Whether INIUtil must refuse the call: the rule written out on its own, byte per character.
bool refusedCall(Call call, const std::string& section, const std::string& key, const std::string& value) {
  const bool badSection = holdsLineCharacter(section) || section.find(']') != std::string::npos;
  const std::size_t keyStart = key.find_first_not_of(' ');
  const bool badKey = holdsLineCharacter(key) || key.find('=') != std::string::npos ||
                      (keyStart != std::string::npos && key[keyStart] == '[');
  switch (call) {
    case Call::GetIniS:
    case Call::SetIniS: return badSection || badKey || holdsLineCharacter(value);
    case Call::DelIniKey: return badSection || badKey;
    default: return badSection;
  }
}

bool sameName(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

bool isAscii(const std::string& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](unsigned char c) { return c < 0x80; });
}

// One byte per character in the names and values of the calls: every byte value reaches the code
// page conversions.
Text textOf(const std::string& bytes) {
  return varnok::fuzz::unitPerByte({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::string asciiOf(const Text& text) {
  std::string result;
  for (char16_t unit : text.units()) result.push_back(static_cast<char>(unit));
  return result;
}

// The key's whole value, or kMissing.
std::string readValue(const std::string& section, const std::string& key, const std::string& fileName) {
  std::vector<char> buffer(1 << 16);
  const std::uint32_t count = varnok::ProfileFile::readProfileString(
      section.c_str(), key.c_str(), kMissing, buffer.data(), static_cast<std::uint32_t>(buffer.size()),
      fileName.c_str());
  return {buffer.data(), count};
}


// The run of calls on one file, checking after each what it may check.
class Session {
 public:
  explicit Session(FuzzedDataProvider& input) : input_(input) { ini_.put_iniFileName(textOf(fileName_)); }

  void callOne() {
    const auto call = static_cast<Call>(input_.ConsumeIntegralInRange(0, static_cast<int>(Call::ChooseFile)));
    switch (call) {
      case Call::ChooseCodePage: {
        static constexpr std::uint32_t kCodePages[] = {1252, 936, 65001};
        varnok::CodePage::setActive(input_.PickValueInArray(kCodePages));
        return;
      }
      case Call::ChooseFile: chooseFile(); return;
      case Call::ToggleReadOnly: toggleReadOnly(); return;
      case Call::ReadIntoBuffer: readIntoBuffer(); return;
      default: change(call); return;
    }
  }

 private:
  void chooseFile() {
    switch (input_.ConsumeIntegralInRange(0, 4)) {
      case 0: fileName_ = scratch().file().string(); break;
      case 1: fileName_ = scratch().link().string(); break;
      case 2: fileName_ = scratch().missingDirectoryFile().string(); break;
      case 3: fileName_ = scratch().directory().string(); break;
      default: fileName_.clear(); break;
    }
    ini_.put_iniFileName(textOf(fileName_));
  }

  bool onTheFile() const { return fileName_ == scratch().file().string() || fileName_ == scratch().link().string(); }

  void toggleReadOnly() {
    const bool readOnly = input_.ConsumeBool();
    fs::permissions(scratch().file(), readOnly ? fs::perms::owner_read : fs::perms::owner_read | fs::perms::owner_write);
  }

  // The platform's read into a buffer of the size asked: never beyond it, always NUL-ended, and
  // the start of the whole value.
  void readIntoBuffer() {
    const std::string section = input_.ConsumeRandomLengthString(40);
    const std::string key = input_.ConsumeRandomLengthString(40);
    const std::string defaultValue = input_.ConsumeRandomLengthString(40);
    const auto size = input_.ConsumeIntegralInRange<std::uint32_t>(0, 200);
    auto buffer = std::make_unique<char[]>(size);
    const std::uint32_t count = varnok::ProfileFile::readProfileString(
        section.c_str(), key.c_str(), defaultValue.c_str(), size == 0 ? nullptr : buffer.get(), size,
        fileName_.c_str());
    if (size == 0) {
      require(count == 0, "nothing is copied into no buffer");
      return;
    }
    require(count < size && buffer[count] == '\0', "a value fits its buffer with its NUL");
    std::string whole = readValue(section, key, fileName_);
    if (whole == kMissing) whole = defaultValue.c_str();
    require(whole.compare(0, count, buffer.get(), count) == 0 && (count == size - 1 || count == whole.size()),
            "a value cut short is the start of the whole value");
  }

  void change(Call call) {
    const std::string section = input_.ConsumeRandomLengthString(40);
    const std::string key = input_.ConsumeRandomLengthString(40);
    const std::string value = input_.ConsumeRandomLengthString(300);
    const std::string witnessSection = input_.ConsumeRandomLengthString(20);
    const std::string witnessKey = input_.ConsumeRandomLengthString(20);

    const bool checked = onTheFile() && plainName(section) && plainName(key) && plainValue(value);
    const bool fileWritable = writable(scratch().file());
    const std::string before = fileBytes(scratch().file());
    const bool witnessed = checked && plainName(witnessSection) && plainName(witnessKey) &&
                           (!sameName(section, witnessSection) || (call != Call::DelIniSec && !sameName(key, witnessKey)));
    const std::string witnessBefore = witnessed ? readValue(witnessSection, witnessKey, fileName_) : "";
    const std::string valueBefore = checked ? readValue(section, key, fileName_) : "";

    const bool refused = refusedCall(call, section, key, value);
    try {
      switch (call) {
        case Call::GetIniS: getIniS(section, key, value, checked && fileWritable, valueBefore); break;
        case Call::SetIniS: ini_.SetIniS(textOf(section), textOf(key), textOf(value)); break;
        case Call::DelIniKey: ini_.DelIniKey(textOf(section), textOf(key)); break;
        default: ini_.DelIniSec(textOf(section)); break;
      }
    } catch (const varnok::AutomationError& error) {
      require(refused, "only a text that would change the file's lines is refused");
      require(error.number() == varnok::PlatformError::kInvalidProcedureCall, "a refusal is an invalid argument");
      require(fileBytes(scratch().file()) == before, "a refused call keeps every byte of the file");
      return;
    }
    require(!refused, "a text that would change the file's lines is refused");

    require(scratch().holdsOnlyItsFiles(), "a write leaves no temporary file");
    if (!onTheFile()) {
      require(fileBytes(scratch().file()) == before, "a call on another name leaves the file alone");
      return;
    }
    if (!fileWritable) {
      require(fileBytes(scratch().file()) == before, "a file without write permission keeps every byte");
      return;
    }
    if (!checked) return;
    const std::string after = readValue(section, key, fileName_);
    if (call == Call::SetIniS) require(after == value, "a value set reads back as set");
    if (call == Call::DelIniKey || call == Call::DelIniSec) require(after == kMissing, "a deleted key reads as missing");
    if (witnessed) {
      require(readValue(witnessSection, witnessKey, fileName_) == witnessBefore, "another key keeps its value");
    }
  }

  void getIniS(const std::string& section, const std::string& key, const std::string& defaultValue, bool checked,
               const std::string& valueBefore) {
    const Text result = ini_.GetIniS(textOf(section), textOf(key), textOf(defaultValue));
    if (!checked) return;
    if (valueBefore == kMissing || valueBefore.empty()) {
      require(asciiOf(result) == defaultValue, "GetIniS returns its default for a missing or empty value");
      require(readValue(section, key, fileName_) == defaultValue, "GetIniS writes its default");
    } else if (isAscii(valueBefore)) {
      // The value as it comes through the buffer: 143 bytes at most, up to its first NUL.
      const std::string expected = valueBefore.substr(0, kGetIniSLimit).c_str();
      require(asciiOf(result) == expected, "GetIniS returns the value's first 143 bytes");
    }
  }

  FuzzedDataProvider& input_;
  std::string fileName_ = scratch().file().string();
  varnok::INIUtil ini_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  varnok::CodePage::setActive(1252);
  scratch().reset(input.ConsumeRandomLengthString(4096));
  Session session(input);
  for (int calls = 0; calls < 16 && input.remaining_bytes() > 0; ++calls) session.callOne();
  return 0;
}
