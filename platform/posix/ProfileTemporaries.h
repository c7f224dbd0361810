// ProfileTemporaries: the temporary files the profile writer fills beside an INI file before it
// renames or links them into place, and the removal of those a killed writer left behind.
//
// Each is named "<file name>.varnok-tmp-<pid>-<count>" and is held under an exclusive flock by the
// process that made it until it is renamed or removed. A process lets go of
// its locks however it ends, so a file of that name whose lock can be taken belongs to no live
// writer. No writer is ever seen between making its file and locking it: writers hold a shared
// flock on the directory while they do both, and a remover holds an exclusive one while it looks.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "platform/posix/FileDescriptor.h"

namespace varnok::ProfileTemporaries {

// A new temporary file beside `path`, created with `mode` (less the umask), open for writing and
// locked; its name goes to `name`. An invalid descriptor when it cannot be made.
FileDescriptor create(const std::string& path, mode_t mode, std::string& name);

// The directory that holds `path`, open for reading; invalid when it cannot be opened.
FileDescriptor openDirectoryOf(const std::string& path);

// Removes the temporary files of `path` that no live process holds. Does nothing where the
// directory cannot be read or locked; files of other names are never touched. Each is opened for
// writing where the caller may, as an exclusive flock emulated with record locks (NFS) needs.
//
// `lockedFile`, when given, is the status of `path` as its caller holds it under its exclusive
// flock. A temporary name of that very file is a creator's link that was never removed (the
// creator was killed between linking its file under `path` and unlinking the temporary name):
// its lock is the caller's own, and no live creator can hold it, so the name goes too.
void removeStale(const std::string& path, const struct stat* lockedFile = nullptr);

}  // namespace varnok::ProfileTemporaries
