#include "http/HttpDownload.h"

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/InternetClient.h"
#include "platform/TempFiles.h"

namespace varnok {

namespace {

constexpr std::string_view kAgentName = "vk";
constexpr std::string_view kPartialFilePrefix = ".vk";
constexpr std::size_t kReadChunk = 1000;

std::string ansiOf(const Text& text) {
  const std::vector<std::uint8_t> bytes = CodePage::toAnsiBytes(text);
  return std::string(bytes.begin(), bytes.end());
}

// A new file beside the target that receives the body. It takes the target's place on commit and
// is removed when the download ends before that.
class PartialFile {
 public:
  explicit PartialFile(std::string target) : target_(std::move(target)) {
    path_ = TempFiles::createUnique(Files::parentDirectory(target_), kPartialFilePrefix,
                                    TempFiles::Permissions::AsNewFile);
    try {
      file_.emplace(Files::OutputFile::create(path_));
    } catch (...) {
      discard();
      throw;
    }
  }
  ~PartialFile() {
    if (!committed_) discard();
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  void append(std::span<const std::uint8_t> bytes) { file_->append(bytes); }

  void commit() {
    file_->close();
    Files::replaceFile(path_, target_);
    committed_ = true;
  }

 private:
  void discard() noexcept {
    file_.reset();
    if (path_.empty()) return;
    try {
      Files::deleteFile(path_);
    } catch (...) {
      // The download fails anyway; a file that cannot go is left to the system.
    }
  }

  std::string target_;
  std::string path_;
  std::optional<Files::OutputFile> file_;
  bool committed_ = false;
};

// Reads the whole body of `url` into `target`; false when the transfer fails.
bool CopyBody(InternetClient::Handle* url, const std::string& target) {
  PartialFile partial(target);
  std::array<std::uint8_t, kReadChunk> buffer{};
  std::size_t count = 0;
  while (true) {
    if (!InternetClient::readFile(url, buffer, count)) return false;
    if (count == 0) break;
    partial.append(std::span(buffer).first(count));
  }
  partial.commit();
  return true;
}

bool Download(const std::string& url, const std::string& target) {
  InternetClient::ScopedHandle session(
      InternetClient::openSession(kAgentName, InternetClient::AccessType::Direct));
  if (!session) return false;
  InternetClient::ScopedHandle response(
      InternetClient::openUrl(session.get(), url, InternetClient::kFlagReload));
  if (!response) return false;
  // Where the old file could not be deleted, the download stops before writing anything.
  if (Files::isDirectory(target) || Files::isReadOnly(target)) return false;
  return CopyBody(response.get(), target);
}

}  // namespace

bool HttpDownload::DownFile(const Text& strURL, const Text& strPath) {
  try {
    return Download(ansiOf(strURL), ansiOf(strPath));
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace varnok
