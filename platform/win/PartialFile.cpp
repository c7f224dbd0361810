// Partial files on Windows: an ordinary new file of the target's folder, made by GetTempFileNameA
// (see platform/PartialFile.h for what this leaves to the folder's access rights).
#include "platform/PartialFile.h"

#include <utility>

#include "platform/AutomationError.h"
#include "platform/Files.h"
#include "platform/TempFiles.h"

namespace varnok {

// Windows keeps the paths alone.
struct PartialFile::Place {};

PartialFile::PartialFile(std::string target, std::string_view prefix) : target_(std::move(target)) {
  // Where the old file could not be replaced, nothing is written; a device, a FIFO or a socket is
  // never replaced by a plain file.
  if (Files::isDirectory(target_) || Files::isReadOnly(target_) || Files::isSpecialFile(target_)) {
    throw PlatformError::raise(PlatformError::kPathFileAccessError);
  }
  // An empty path, when no file could be made, raises from TempFile.
  file_.emplace(TempFiles::createUnique(Files::parentDirectory(target_), prefix,
                                        TempFiles::Permissions::AsNewFile));
}

PartialFile::~PartialFile() { file_.reset(); }

void PartialFile::replaceTarget() {
  file_->close();
  Files::replaceFile(file_->path(), target_);
  file_->keep();
}

}  // namespace varnok
