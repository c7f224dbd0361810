// Partial files on Windows: an ordinary new file of the target's folder, made by GetTempFileNameA
// (see platform/PartialFile.h for what this leaves to the folder's access rights).
#include "platform/PartialFile.h"

#include <utility>

#include "platform/Files.h"
#include "platform/TempFiles.h"

namespace varnok {

PartialFile::PartialFile(std::string target, std::string_view prefix) : target_(std::move(target)) {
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
