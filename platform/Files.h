// Files: the platform's services for files of bytes.
//
// Paths are bytes in the active ANSI code page and name exactly one file: nothing in them is a
// pattern. A path that holds a zero byte names no file; the calls that raise refuse it with
// "Bad file name or number". Whether a file is read-only is decided from its permission bits
// alone (no write bit for anyone), whoever the caller is, so a read-only file stays as it is even
// for a caller whom the system would let write it.
//
// Failures raise the platform's automation errors:
//  - "File not found": a file to read or delete does not exist;
//  - "Path not found": the directory of a file to create does not exist;
//  - "Path/File access error": no permission, a read-only file, or a directory where a file is
//    expected;
//  - "Disk full": no space left for a write;
//  - "Bad file name or number": a name that is too long or holds a zero byte;
//  - "Device I/O error": any other failure of the system.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnok::Files {

// True when something other than a directory exists at `path`.
bool fileExists(std::string_view path);
bool isDirectory(std::string_view path);
// True when a file exists at `path` and has no write permission bit.
bool isReadOnly(std::string_view path);
// True when something exists at `path`, after following links, that is neither a regular file
// nor a directory: a device, a FIFO, a socket (on Windows: a device or a pipe). Such a file is
// never replaced: writing it would reach whatever is behind it, replacing it would take it away
// from all who use it.
bool isSpecialFile(std::string_view path);

// Deletes the file at `path`; refuses a missing file, a directory and a read-only file.
void deleteFile(std::string_view path);

// Moves the file at `from` to `to` in one step, replacing a file at `to`. Refuses a directory, a
// read-only file or a special file (isSpecialFile) at `to`, which then stays as it was. Both paths
// must lie on the same volume.
void replaceFile(std::string_view from, std::string_view to);

// The whole contents of the file at `path`.
std::vector<std::uint8_t> readWholeFile(std::string_view path);

// Hands the contents of the file at `path` to `take` in order, piece after piece of at most
// `pieceSize` bytes, so that a large file is never held whole. An error of `take` ends the reading
// and goes on to the caller.
void readInPieces(std::string_view path, std::size_t pieceSize,
                  const std::function<void(std::span<const std::uint8_t>)>& take);

// The directory part of `path`: everything before its last separator, "." when there is none,
// the root when the separator is the first character.
std::string parentDirectory(std::string_view path);

// A file open for writing bytes, closed at the latest when the object goes away.
class OutputFile {
 public:
  // Creates the file at `path`, or empties the existing one, and opens it for writing bytes from
  // its start. Refuses a read-only file and a directory.
  static OutputFile create(std::string_view path);
  // Takes over a descriptor (a HANDLE on Windows) that is open for writing, made by another part
  // of the platform.
  static OutputFile adopt(std::intptr_t descriptor) { return OutputFile(descriptor); }

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Closes the file if it is still open; a failure then goes unreported.
  ~OutputFile();

  // Writes all of `bytes` after what was written before.
  void append(std::span<const std::uint8_t> bytes);
  // Hands what the file holds, from its start, to `take` in pieces of at most `pieceSize` bytes,
  // as readInPieces does for a path. Only for a file opened for reading as well (the files of
  // TempFiles::createUniqueOpen); the position of appends does not move.
  void readFromStart(std::size_t pieceSize,
                     const std::function<void(std::span<const std::uint8_t>)>& take) const;
  // Closes the file; raises when the system reports that written data was lost. Closing a
  // closed file does nothing.
  void close();
  bool isOpen() const { return descriptor_ >= 0; }

 private:
  explicit OutputFile(std::intptr_t descriptor) : descriptor_(descriptor) {}
  std::intptr_t descriptor_ = -1;
};

}  // namespace varnok::Files
