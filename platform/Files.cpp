// What the platform's file services build on their own calls, alike on every system.
#include "platform/Files.h"

namespace varnok::Files {

std::vector<std::uint8_t> readWholeFile(std::string_view path) {
  std::vector<std::uint8_t> contents;
  readInPieces(path, std::size_t{64} * 1024, [&contents](std::span<const std::uint8_t> piece) {
    contents.insert(contents.end(), piece.begin(), piece.end());
  });
  return contents;
}

}  // namespace varnok::Files
