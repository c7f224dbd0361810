#include "platform/TempFile.h"

#include <utility>

#include "platform/Engaged.h"

namespace varnok {

namespace {

void deleteQuietly(const std::string& path) noexcept {
  try {
    if (Files::fileExists(path)) Files::deleteFile(path);
  } catch (...) {  // NOLINT(bugprone-empty-catch): deliberately quiet, see below
    // Clean-up after a failure must not hide that failure.
  }
}

}  // namespace

TempFile::TempFile(std::string path) : path_(std::move(path)) {
  try {
    file_.emplace(Files::OutputFile::create(path_));
  } catch (...) {
    // The destructor does not run for a constructor that throws, so the clean-up happens here.
    if (!path_.empty()) deleteQuietly(path_);
    throw;
  }
}

TempFile::TempFile(std::string path, Files::OutputFile file)
    : path_(std::move(path)), file_(std::move(file)) {}

TempFile::~TempFile() {
  file_.reset();
  if (owned_) deleteQuietly(path_);
}

void TempFile::append(std::span<const std::uint8_t> bytes) {
  if (buffer_.size() + bytes.size() > kBufferSize) flush();
  if (bytes.size() >= kBufferSize) {
    engaged(file_).append(bytes);
    return;
  }
  if (buffer_.capacity() == 0) buffer_.reserve(kBufferSize);
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void TempFile::flush() {
  if (buffer_.empty()) return;
  engaged(file_).append(buffer_);
  buffer_.clear();
}

void TempFile::readBack(std::size_t pieceSize,
                        const std::function<void(std::span<const std::uint8_t>)>& take) {
  flush();
  engaged(file_).readFromStart(pieceSize, take);
}

void TempFile::close() {
  flush();
  engaged(file_).close();
}

void TempFile::remove() {
  engaged(file_).close();
  Files::deleteFile(path_);
  owned_ = false;
}

}  // namespace varnok
