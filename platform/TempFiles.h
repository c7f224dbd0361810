// TempFiles: new files under unique names, for data that lives only during one call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Files.h"

namespace varnok::TempFiles {

// The system's directory for temporary files, ending with a separator: TMPDIR when it is set and
// not empty, else /tmp; on Windows the system's GetTempPathA (TMP, TEMP, USERPROFILE or the
// Windows directory).
std::string directory();

enum class Permissions : std::uint8_t {
  OwnerOnly,  // only the creating user can read or write the file
  AsNewFile,  // the permissions any new file of the user would get
};

// Creates a new, empty file in `directory` whose name starts with `prefix` and is unique there,
// closes it and returns its path (bytes in the active ANSI code page). The file is created only
// if no file of that name exists, so nothing else is ever overwritten or followed. Returns the
// empty string when no file could be created.
std::string createUnique(std::string_view directory, std::string_view prefix,
                         Permissions permissions);

// A file made as createUnique makes it, still open, for writing and for reading back.
struct OpenFile {
  std::string path;
  Files::OutputFile file;
};

// As createUnique, but the file stays open (Files::OutputFile::readFromStart reads it back), so
// that a caller who writes it and reads it again never opens it by name. Nullopt when no file
// could be created or opened; nothing of it is then left.
//
// On POSIX systems `directory` is resolved by the library's one path rule
// (platform/posix/LinkSafePath.h): no file is made in another user's folder or through a link
// another user planted.
std::optional<OpenFile> createUniqueOpen(std::string_view directory, std::string_view prefix,
                                         Permissions permissions);

}  // namespace varnok::TempFiles
