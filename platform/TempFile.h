// TempFile: a file made for one call, open for writing, and deleted when the object goes away
// unless the call removed or kept it itself. So a call that ends early, by an error or a failure,
// leaves no file of its own behind.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "platform/Files.h"

namespace varnok {

class TempFile {
 public:
  // Opens the file at `path` for writing bytes from its start (see Files::OutputFile::create).
  // When that fails, the file is deleted and the error raised; an empty path raises
  // "Path/File access error".
  explicit TempFile(std::string path);
  // Closes the file if it is open and deletes it unless it was removed or kept; failures here go
  // unreported.
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& path() const { return path_; }
  void append(std::span<const std::uint8_t> bytes) { file_->append(bytes); }
  void close() { file_->close(); }
  // Deletes the file now, raising what the deletion raises.
  void remove();
  // The file is no longer this object's to delete (it was moved away, for example).
  void keep() { owned_ = false; }

 private:
  std::string path_;
  std::optional<Files::OutputFile> file_;
  bool owned_ = true;
};

}  // namespace varnok
