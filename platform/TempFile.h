// TempFile: a file made for one call, open for writing, and deleted when the object goes away
// unless the call removed or kept it itself. So a call that ends early, by an error or a failure,
// leaves no file of its own behind.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Files.h"

namespace varnok {

class TempFile {
 public:
  // Opens the file at `path` for writing bytes from its start (see Files::OutputFile::create).
  // When that fails, the file is deleted and the error raised; an empty path raises
  // "Path/File access error".
  explicit TempFile(std::string path);
  // Takes over `file`, already open at `path` (made by the caller with the rights it chose).
  TempFile(std::string path, Files::OutputFile file);
  // Closes the file if it is open and deletes it unless it was removed or kept; failures here go
  // unreported.
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& path() const { return path_; }
  // Appends go through a buffer of kBufferSize bytes, as the runtime's own file writes do, and
  // reach the file when it is full and at close: a body that arrives in small chunks costs a few
  // large writes. A failed write raises from the append that writes, or from close.
  void append(std::span<const std::uint8_t> bytes);
  // Writes what is buffered, then hands the whole file to `take` piece by piece through the open
  // file (see Files::OutputFile::readFromStart: a file of TempFiles::createUniqueOpen).
  void readBack(std::size_t pieceSize, const std::function<void(std::span<const std::uint8_t>)>& take);
  // Writes what is buffered and closes the file.
  void close();
  // Deletes the file now, raising what the deletion raises.
  void remove();
  // The file is no longer this object's to delete (it was moved away, for example).
  void keep() { owned_ = false; }

 private:
  static constexpr std::size_t kBufferSize = std::size_t{64} * 1024;

  void flush();

  std::string path_;
  std::optional<Files::OutputFile> file_;
  std::vector<std::uint8_t> buffer_;
  bool owned_ = true;
};

}  // namespace varnok
