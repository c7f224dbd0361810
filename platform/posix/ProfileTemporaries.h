// ProfileTemporaries: the new files the profile writer fills beside an INI file before it links or
// renames them into place, and the removal of those a killed writer left behind.
//
// A new file is made without a name (O_TMPFILE) where the file system can, so that nobody can
// open, replace or pre-empt it while it is filled, and a writer killed meanwhile leaves nothing.
// It gets a name only to be linked or renamed into place: "<file name>.varnok-tmp-<16 random letters
// and digits>", drawn from the system's random source, so that no other user can guess it and
// plant a file or link under it (a file name too long to leave room for the rest is cut, so that
// the temporary name fits NAME_MAX). Where the file system has no unnamed files, the file gets such a
// name from the start.
//
// Every temporary file is locked (exclusive flock) by its writer from before it has a name until
// it is renamed or removed, and a process lets go of its locks however it ends: a file of such a
// name whose lock can be taken belongs to no live writer and is removed by the next writer of the
// INI file. Only regular files of the caller's own user are removed, and never through a link.
// Fork children close these descriptors (platform/posix/ForkClosed.h).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/posix/ForkClosed.h"

namespace varnok::ProfileTemporaries {

struct Temporary {
  ForkClosed::Descriptor fd;  // open for reading and writing, locked
  std::string name;           // its name in the folder; empty while it has none
};

// A new, locked temporary file in `folder` for the file named `baseName` there, created with
// `mode` less the umask. Nullopt, with errno set, when it cannot be made (EACCES: the caller may
// not write the folder).
std::optional<Temporary> create(int folder, const std::string& baseName, mode_t mode);

// Links `temporary` under `target` in `folder`; fails with EEXIST when that name is taken. The
// temporary's own name, if it has one, stays: see `discard`.
bool linkAs(int folder, const Temporary& temporary, const std::string& target);

// Gives `temporary`, if it has no name yet, a temporary name of `baseName` in `folder`.
bool giveName(int folder, const std::string& baseName, Temporary& temporary);

// Renames `temporary` over `target` in `folder`, replacing the file there in one step.
bool renameOver(int folder, Temporary& temporary, const std::string& target);

// Removes the temporary's own name, if it still has one.
void discard(int folder, Temporary& temporary);

// Removes the temporary files of `baseName` in `folder` that no live process holds. Does nothing
// where the folder cannot be read; files of other names, of other users, links and anything but
// regular files are never touched. `lockedFile`, when given, is the file `baseName` as its caller
// holds it locked: a temporary name of that very file is a second name a killed writer left on the
// file it had just made, and goes too.
void removeStale(int folder, const std::string& baseName, const struct stat* lockedFile = nullptr);

// Takes the flock `operation` on `fd`, waiting at most `limit` for another holder to let go.
bool lockWithin(int fd, int operation, std::chrono::milliseconds limit);

}  // namespace varnok::ProfileTemporaries
