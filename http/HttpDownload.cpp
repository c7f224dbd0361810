#include "http/HttpDownload.h"

#include <array>
#include <cstdint>
#include <exception>
#include <span>
#include <string>

#include "http/AnsiText.h"
#include "platform/InternetClient.h"
#include "platform/PartialFile.h"

namespace varnok {

namespace {

constexpr std::string_view kAgentName = "vk";
constexpr std::string_view kPartialFilePrefix = ".vk";
constexpr std::size_t kReadChunk = 1000;

// Reads the whole body of `url` into `target`; false when the transfer fails.
bool CopyBody(InternetClient::Handle* url, const std::string& target) {
  // The body goes to a new file beside the target that takes its place once the body is whole.
  PartialFile partial(target, kPartialFilePrefix);
  std::array<std::uint8_t, kReadChunk> buffer{};
  std::size_t count = 0;
  while (true) {
    if (!InternetClient::readFile(url, buffer, count)) return false;
    if (count == 0) break;
    partial.append(std::span(buffer).first(count));
  }
  partial.replaceTarget();
  return true;
}

bool Download(const std::string& url, const std::string& target) {
  InternetClient::ScopedHandle session(
      InternetClient::openSession(kAgentName, InternetClient::AccessType::Direct));
  if (!session) return false;
  InternetClient::ScopedHandle response(
      InternetClient::openUrl(session.get(), url, InternetClient::kFlagReload));
  if (!response) return false;
  // Where the old file could not be replaced, PartialFile refuses before anything is written.
  return CopyBody(response.get(), target);
}

}  // namespace

bool HttpDownload::DownFile(const Text& strURL, const Text& strPath) {
  // A NUL would cut the URL or the path to another one at the platform.
  if (strURL.contains(u'\0') || strPath.contains(u'\0')) return false;
  try {
    return Download(ansiStringOf(strURL), ansiStringOf(strPath));
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace varnok
