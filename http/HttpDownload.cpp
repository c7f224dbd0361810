#include "http/HttpDownload.h"

#include <array>
#include <cstdint>
#include <exception>
#include <span>
#include <string>

#include "http/AnsiText.h"
#include "platform/Files.h"
#include "platform/InternetClient.h"
#include "platform/TempFile.h"
#include "platform/TempFiles.h"

namespace varnok {

namespace {

constexpr std::string_view kAgentName = "vk";
constexpr std::string_view kPartialFilePrefix = ".vk";
constexpr std::size_t kReadChunk = 1000;

// Reads the whole body of `url` into `target`; false when the transfer fails.
bool CopyBody(InternetClient::Handle* url, const std::string& target) {
  // The body goes to a new file beside the target that takes its place once the body is whole.
  TempFile partial(TempFiles::createUnique(Files::parentDirectory(target), kPartialFilePrefix,
                                           TempFiles::Permissions::AsNewFile));
  std::array<std::uint8_t, kReadChunk> buffer{};
  std::size_t count = 0;
  while (true) {
    if (!InternetClient::readFile(url, buffer, count)) return false;
    if (count == 0) break;
    partial.append(std::span(buffer).first(count));
  }
  partial.close();
  Files::replaceFile(partial.path(), target);
  partial.keep();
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
    return Download(ansiStringOf(strURL), ansiStringOf(strPath));
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace varnok
