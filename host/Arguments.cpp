/*
 * Turns one command-line word into a Variant by testing its prefixes in turn and handing the rest
 * to the parser of that form. The declared type matters to hex: and file: alone, which give a Text
 * for a text parameter and a ByteArray for any other. Files and standard input share one bounded
 * reader, with a size check before it that spares reading a regular file that is too long.
 * Malformed hex, malformed numbers and unreadable sources leave as a UsageError.
 */
#include "host/Arguments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace varnok::host {
namespace {

// The rest may be empty: "text:" gives an empty view, not nullopt, so a form without a value is
// still told from another form. The view points into `word` and is good only as long as its
// characters are.
std::optional<std::string_view> afterPrefix(std::string_view word, std::string_view prefix) {
  if (word.substr(0, prefix.size()) != prefix) return std::nullopt;
  return word.substr(prefix.size());
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes the digits in pairs, high half first: "4aF0" gives 0x4A, 0xF0. No digits at all give an
// empty array.
std::vector<std::uint8_t> parseHex(std::string_view hex) {
  if (hex.size() % 2 != 0) throw UsageError("hex: needs an even number of hex digits");
  std::vector<std::uint8_t> bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hexValue(hex[i]);
    const int low = hexValue(hex[i + 1]);
    if (high < 0 || low < 0) throw UsageError("hex: holds a character that is not a hex digit");
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

[[noreturn]] void tooLong(std::string_view what) {
  throw UsageError(std::string(what) + " holds more than " + std::to_string(kMostArgumentBytes) +
                   " bytes, more than a call can take");
}

// Everything `descriptor` gives until its end; nullopt when a read fails, as it does for a folder
// or for a file whose reading the kernel refuses (/proc/self/mem). Reads at most one byte past
// kMostArgumentBytes, so that an endless source (/dev/zero) ends as an argument too long, and the
// room grows by doubling but never past that, so it never holds twice what it read.
std::optional<std::string> readToEnd(int descriptor, std::string_view what) {
  std::string contents;
  std::array<char, std::size_t{64} * 1024> buffer{};
  while (true) {
    // One more than the limit allows, so a source that is too long shows itself by its extra byte.
    // The room is at least 1, because longer contents have already thrown; a read of zero bytes
    // would look like the end of the source.
    const std::size_t room = kMostArgumentBytes + 1 - contents.size();
    const ssize_t count = ::read(descriptor, buffer.data(), std::min(buffer.size(), room));
    if (count == 0) return contents;
    if (count > 0) {
      if (contents.size() + static_cast<std::size_t>(count) > kMostArgumentBytes) tooLong(what);
      if (contents.capacity() - contents.size() < static_cast<std::size_t>(count)) {
        contents.reserve(std::min(std::max(contents.capacity() * 2, buffer.size()), kMostArgumentBytes));
      }
      contents.append(buffer.data(), static_cast<std::size_t>(count));
    } else if (errno != EINTR) {
      // EINTR goes round the loop again, since the interrupted read took nothing; any other error
      // drops what was read so far.
      return std::nullopt;
    }
  }
}

// A regular file's size says at once whether it fits, before anything is read.
bool longerThanAnArgument(int descriptor) {
  // False also for pipes, devices, a failed fstat and files that report size 0 yet have contents;
  // the count kept in readToEnd bounds those.
  struct stat status {};
  return ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
         static_cast<std::uintmax_t>(status.st_size) > kMostArgumentBytes;
}

std::string readFile(std::string_view path) {
  if (path == "-") return readStandardInput();
  const std::string what = "file " + std::string(path);
  // A view need not end in a null character, so open gets a copy that does.
  const int descriptor = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC);
  std::optional<std::string> contents;
  if (descriptor >= 0) {
    try {
      if (longerThanAnArgument(descriptor)) tooLong(what);
      contents = readToEnd(descriptor, what);
    } catch (...) {
      ::close(descriptor);
      throw;
    }
    ::close(descriptor);
  }
  // Empty both when open failed and when a read did, so the two share this message.
  if (!contents) throw UsageError("cannot read " + what);
  return std::move(*contents);
}

template <typename T>
T parseNumber(std::string_view text, const char* form) {
  T value{};
  // from_chars ignores the locale and takes neither leading spaces nor a plus sign; `end` stops at
  // the first character that is not part of the number.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The range is blamed only when the whole text is a number: "2147483648" is out of range for 32
  // bits, while "99999999999x" goes on to the error below.
  if (error == std::errc::result_out_of_range && end == text.data() + text.size()) {
    std::string range;
    if constexpr (std::is_integral_v<T>) {
      range = ": a " + std::to_string(sizeof(T) * 8) + "-bit integer is " +
              std::to_string(std::numeric_limits<T>::min()) + " to " + std::to_string(std::numeric_limits<T>::max());
    }
    throw UsageError(std::string(form) + " " + std::string(text) + " is out of range" + range);
  }
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    throw UsageError(std::string(form) + " needs a number, got \"" + std::string(text) + "\"");
  }
  return value;
}

}  // namespace

std::string readStandardInput() {
  if (longerThanAnArgument(STDIN_FILENO)) tooLong("standard input");
  std::optional<std::string> contents = readToEnd(STDIN_FILENO, "standard input");
  if (!contents) throw UsageError("cannot read standard input");
  return std::move(*contents);
}

Variant parseArgument(std::string_view word, com::ValueType declared) {
  const bool forText = declared == com::ValueType::Text;
  if (auto hex = afterPrefix(word, "hex:")) {
    std::vector<std::uint8_t> bytes = parseHex(*hex);
    if (forText) return Text::fromStorage(bytes);
    return ByteArray(std::move(bytes));
  }
  if (auto path = afterPrefix(word, "file:")) {
    const std::string contents = readFile(*path);
    if (forText) return Text::fromUtf8(contents);
    return ByteArray(std::vector<std::uint8_t>(contents.begin(), contents.end()));
  }
  if (auto number = afterPrefix(word, "int:")) return parseNumber<std::int32_t>(*number, "int:");
  if (auto number = afterPrefix(word, "date:")) return Date{parseNumber<double>(*number, "date:")};
  if (auto description = afterPrefix(word, "error:")) {
    return ObjectRef(std::make_shared<ErrorObject>(0, Text::fromUtf8(*description)));
  }
  if (auto rest = afterPrefix(word, "nothing:")) {
    if (!rest->empty()) throw UsageError("nothing: takes no value");
    return ObjectRef();
  }
  // Takes off one prefix and leaves the rest unread, so "text:int:5" is the text "int:5". This is
  // how a text that looks like another form is passed.
  if (auto text = afterPrefix(word, "text:")) return Text::fromUtf8(*text);
  return Text::fromUtf8(word);
}

}  // namespace varnok::host
