// LinkSafePath: the one way the library reaches a file on POSIX systems. A path the caller names is
// resolved to the folder that holds the file (open) and the file's name in it, and what is found
// there is judged before it is used, by one rule whatever the machine's fs.protected_* settings:
//
//  - No unsafe transition: while walking the path, a component (folder or link) owned by a user
//    other than root and the caller leads only to components of that same user. A folder or a
//    link another user made leads only to that user's own files; root's and the caller's own lead
//    anywhere.
//  - Links in a folder that anyone but its owner may write (group or world write permission,
//    sticky or not) are followed only when their owner is the caller or the folder's owner (the
//    kernel's protected_symlinks).
//  - In such a folder, an existing file is used only when its owner is the caller or the folder's
//    owner (the kernel's protected_regular and protected_fifos), and never when it has more than
//    one link: whoever may write the folder may have made that second name, to any file, and the
//    file's owner cannot tell who did (for a root caller, root's own files are the ones worth
//    reaching). Unlike the kernel, the rule holds for reading values too.
//  - A new file is made only in a folder of root or of the caller, never through a link: in
//    another user's folder it would be a file of the caller that the rule above then refuses.
//
// Every component is resolved relative to the folder already held, so a folder swapped for a link
// half-way through is seen as the link it has become, and the callers then open, create, link,
// rename and remove only relative to the folder handed out (openat, renameat, unlinkat with
// O_NOFOLLOW or AT_SYMLINK_NOFOLLOW): no file service keeps a path of its own.
//
// A refusal sets errno to EACCES: it answers as a path the caller may not use.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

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
  // The status of the component the name is reached from: the folder, or the link last followed.
  struct stat leadingStatus {};
};

// Resolves `path` (relative paths from the current directory). Nullopt, with errno set, when it
// cannot: EACCES for a link or a folder the rule above refuses, ELOOP for too many links, ENOENT
// or ENOTDIR for a missing or non-folder component, EISDIR when the path ends in a folder rather
// than a file name. The file itself need not exist. Paths longer than PATH_MAX resolve as any.
std::optional<Location> locate(const std::string& path);

// Resolves the folder `path` names (a path of a folder, not of a file in it), with the same rule;
// the location's name is empty, its folder that folder itself.
std::optional<Location> locateFolder(const std::string& path);

// Whether the file whose status is `file`, found under the location's name, may be used. False,
// with errno EACCES, for a file the rule refuses.
bool mayUse(const Location& location, const struct stat& file);

// Whether a new file may be made under the location's name (it must be missing): false, with
// errno EACCES, through a link or in a folder of another user.
bool mayCreate(const Location& location);

// Opens the existing file of `location` with `flags` (O_NOFOLLOW, O_NONBLOCK, O_NOCTTY and
// O_CLOEXEC added: the open never waits) and fills `status`; an invalid descriptor, errno set,
// when it is missing (ENOENT), refused by the rule (EACCES), or no regular file (EISDIR for a
// folder, ENXIO for anything else). For a writer, O_NONBLOCK is cleared again.
FileDescriptor openExisting(const Location& location, int flags, struct stat& status);

// True when `location`'s folder is still the one that `path` resolves to now, with the same name.
bool stillNames(const Location& location, const std::string& path);

}  // namespace varnok::LinkSafePath
