// The platform's byte files over the Win32 file API, with ANSI paths. A file is read-only by its
// read-only attribute, whoever the caller is.
#include "platform/Files.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/win/SystemErrors.h"

namespace varnok::Files {
namespace {

using win::FileUse;

// The path as a zero-terminated string; a zero byte inside makes it no file name at all.
std::string checkedPath(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) {
    throw PlatformError::raise(path.empty() ? PlatformError::kPathFileAccessError
                                            : PlatformError::kBadFileNameOrNumber);
  }
  return std::string(path);
}

DWORD attributesOf(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return INVALID_FILE_ATTRIBUTES;
  return win::attributesOf(std::string(path).c_str());
}

// Refuses to replace or remove a directory or a read-only file at `path`.
void checkReplaceable(const std::string& path) {
  const DWORD attributes = win::attributesOf(path.c_str());
  if (win::isDirectoryAttribute(attributes) || win::isReadOnlyAttribute(attributes)) {
    throw PlatformError::raise(PlatformError::kPathFileAccessError);
  }
}

HANDLE handleOf(std::intptr_t descriptor) { return reinterpret_cast<HANDLE>(descriptor); }

bool isSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

bool fileExists(std::string_view path) {
  const DWORD attributes = attributesOf(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !win::isDirectoryAttribute(attributes);
}

bool isDirectory(std::string_view path) { return win::isDirectoryAttribute(attributesOf(path)); }

bool isReadOnly(std::string_view path) { return win::isReadOnlyAttribute(attributesOf(path)); }

// Names in the device namespace are taken for special files without opening them: opening a named
// pipe there would take one of its server's instances. Anything else that opens is asked for its
// type: "NUL", "CON" or "COM1" are character devices wherever they stand.
bool isSpecialFile(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  const std::string name(path);
  if (name.starts_with("\\\\.\\") || name.starts_with("//./")) return true;
  const HANDLE file =
      CreateFileA(name.c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const DWORD type = GetFileType(file);
  CloseHandle(file);
  return type != FILE_TYPE_DISK;
}

void deleteFile(std::string_view path) {
  const std::string name = checkedPath(path);
  if (win::attributesOf(name.c_str()) == INVALID_FILE_ATTRIBUTES) {
    win::raiseLastError(FileUse::Existing);
  }
  checkReplaceable(name);
  if (!DeleteFileA(name.c_str())) win::raiseLastError(FileUse::Existing);
}

void replaceFile(std::string_view from, std::string_view to) {
  const std::string source = checkedPath(from);
  const std::string target = checkedPath(to);
  checkReplaceable(target);
  if (isSpecialFile(target)) throw PlatformError::raise(PlatformError::kPathFileAccessError);
  if (!MoveFileExA(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    win::raiseLastError(FileUse::Existing);
  }
}

namespace {

// Hands what `file` reads to `take`, `pieceSize` bytes at a time: from where the handle stands, or
// `fromStart`, each read naming its offset. Not zero-filled: every byte handed on was read first.
void readPieces(HANDLE file, std::size_t pieceSize, bool fromStart,
                const std::function<void(std::span<const std::uint8_t>)>& take) {
  const std::unique_ptr<std::uint8_t[]> buffer = std::make_unique_for_overwrite<std::uint8_t[]>(pieceSize);
  const std::span<std::uint8_t> piece(buffer.get(), pieceSize);
  const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(pieceSize, MAXDWORD));
  for (std::uint64_t offset = 0;;) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD count = 0;
    if (!ReadFile(file, piece.data(), asked, &count, fromStart ? &at : nullptr)) {
      if (GetLastError() == ERROR_HANDLE_EOF) return;
      throw PlatformError::raise(win::platformErrorOf(GetLastError(), FileUse::Existing));
    }
    if (count == 0) return;
    offset += count;
    take(piece.first(count));
  }
}

}  // namespace

void readInPieces(std::string_view path, std::size_t pieceSize,
                  const std::function<void(std::span<const std::uint8_t>)>& take) {
  const std::string name = checkedPath(path);
  const HANDLE file = CreateFileA(name.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) win::raiseLastError(FileUse::Existing);
  const std::unique_ptr<void, decltype(&CloseHandle)> closer(file, &CloseHandle);
  readPieces(file, pieceSize, false, take);
}

std::string parentDirectory(std::string_view path) {
  std::size_t separator = std::string_view::npos;
  for (std::size_t i = path.size(); i-- > 0;) {
    if (isSeparator(path[i])) {
      separator = i;
      break;
    }
  }
  if (separator == std::string_view::npos) return ".";
  // The root of a path ("\" or "C:\") keeps its separator; "C:" alone would be the drive's
  // current directory.
  const bool root = separator == 0 || (separator == 2 && path[1] == ':');
  return std::string(path.substr(0, root ? separator + 1 : separator));
}

OutputFile OutputFile::create(std::string_view path) {
  const std::string name = checkedPath(path);
  checkReplaceable(name);
  const HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) win::raiseLastError(FileUse::Create);
  return OutputFile(reinterpret_cast<std::intptr_t>(file));
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (isOpen()) CloseHandle(handleOf(descriptor_));
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (isOpen()) CloseHandle(handleOf(descriptor_));
}

void OutputFile::append(std::span<const std::uint8_t> bytes) {
  if (!isOpen()) throw PlatformError::raise(PlatformError::kBadFileNameOrNumber);
  while (!bytes.empty()) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handleOf(descriptor_), bytes.data(), piece, &written, nullptr)) {
      win::raiseLastError(FileUse::Existing);
    }
    if (written == 0) throw PlatformError::raise(PlatformError::kDiskFull);
    bytes = bytes.subspan(written);
  }
}

void OutputFile::readFromStart(std::size_t pieceSize,
                               const std::function<void(std::span<const std::uint8_t>)>& take) const {
  if (!isOpen()) throw PlatformError::raise(PlatformError::kBadFileNameOrNumber);
  // Each read names its offset, as pread does; appends then go on at the end, where they were.
  LARGE_INTEGER end{};
  if (!GetFileSizeEx(handleOf(descriptor_), &end)) win::raiseLastError(FileUse::Existing);
  readPieces(handleOf(descriptor_), pieceSize, true, take);
  // A synchronous read at an offset moves the file pointer: put it back at the end.
  if (!SetFilePointerEx(handleOf(descriptor_), end, nullptr, FILE_BEGIN)) {
    win::raiseLastError(FileUse::Existing);
  }
}

void OutputFile::close() {
  if (!isOpen()) return;
  const HANDLE file = handleOf(std::exchange(descriptor_, -1));
  if (!CloseHandle(file)) win::raiseLastError(FileUse::Existing);
}

}  // namespace varnok::Files
