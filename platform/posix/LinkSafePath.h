// LinkSafePath: a path the caller names, resolved to the folder that holds the file and the file's
// name in it, following symbolic links only where another user cannot have planted them.
//
// A service that works on paths in folders other users may write (/tmp, shared trees) must not let
// them redirect its work with a link: a link in such a folder is followed only when its owner is
// the caller or the folder's owner, the rule the kernel applies to sticky world-writable folders
// (fs.protected_symlinks), here applied to every folder that anyone but its owner may write (group
// or world write permission), whatever the machine's own setting. Every component is resolved
// relative to the folder already held, so a folder swapped for a link half-way through is seen as
// the link it has become.
//
// The folder comes back open: a caller creates, renames and links relative to it, so that every
// step of its work lands in the folder it resolved, even if the path is changed meanwhile.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "platform/posix/FileDescriptor.h"

namespace varnok::LinkSafePath {

struct Location {
  // The folder that holds the file, open as a path only (O_PATH): enough to open, create, link and
  // rename in it; to list or flush it, open "." relative to it.
  FileDescriptor folder;
  // The status of that folder, as opened.
  struct stat folderStatus {};
  // The file's name in the folder: one component, never "", "." or "..".
  std::string name;
  // The last component of the path was a link (followed): a file that is missing there must not be
  // created, since that would create a file where the link's target points.
  bool throughLink = false;
};

// Resolves `path` (relative paths from the current directory). Nullopt, with errno set, when it
// cannot: EACCES for a link the rule above refuses (as for a path the caller may not use), ELOOP
// for too many links, ENOENT or ENOTDIR for a missing or non-folder component, EISDIR when the
// path ends in a folder rather than a file name. The file itself need not exist.
std::optional<Location> locate(const std::string& path);

// The common case of a reader, in one system call: `path` opened with `flags` (O_NOFOLLOW and
// O_CLOEXEC added) when no component of it is a link, so that the rule above has nothing to decide.
// Nullopt when a component is a link or the system cannot tell (no openat2): resolve the path
// with `locate` then. Otherwise the descriptor, invalid with errno set when the open failed as it
// would have on the resolved path (a missing file, a path the caller may not use).
std::optional<FileDescriptor> openWithoutLinks(const std::string& path, int flags);

// True when `location`'s folder is still the one that `path` resolves to now, with the same name.
bool stillNames(const Location& location, const std::string& path);

// True when a link whose status is `link`, found in the folder whose status is `folder`, may be
// followed by this process.
bool mayFollow(const struct stat& folder, const struct stat& link);

}  // namespace varnok::LinkSafePath
