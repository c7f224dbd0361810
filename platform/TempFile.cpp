#include "platform/TempFile.h"

#include <utility>

namespace varnok {

namespace {

void deleteQuietly(const std::string& path) noexcept {
  try {
    if (Files::fileExists(path)) Files::deleteFile(path);
  } catch (...) {
    // Clean-up after a failure must not hide that failure.
  }
}

}  // namespace

TempFile::TempFile(std::string path) : path_(std::move(path)) {
  try {
    file_.emplace(Files::OutputFile::create(path_));
  } catch (...) {
    if (!path_.empty()) deleteQuietly(path_);
    throw;
  }
}

TempFile::~TempFile() {
  file_.reset();
  if (owned_) deleteQuietly(path_);
}

void TempFile::remove() {
  file_->close();
  Files::deleteFile(path_);
  owned_ = false;
}

}  // namespace varnok
