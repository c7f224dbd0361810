// PartialFile: the new content of a file, written beside it under a name of its own and moved over
// it only once whole, so that the file holds its old content or its new one, never a part.
//
// On POSIX systems:
//  - the target's path is resolved by the library's one path rule (platform/posix/LinkSafePath.h)
//    and every later step acts in the folder so found, by name: the target must be a file the
//    rule lets the caller use, or missing in a folder where the caller may make one;
//  - the partial file is made in the target's folder without a name (O_TMPFILE), readable and
//    writable by its owner only: nobody can open it, and a process killed while it is written
//    leaves nothing. Once whole it is linked under a finishing name (`prefix` "Finishing000000"
//    and a slot from 0 to 3, or a random name where all four are taken) and renamed over the
//    target at once. Where the file system has no unnamed files (or /proc is missing), it has a
//    name drawn from the system's random source from the start, made exclusively (nothing there
//    is followed or overwritten);
//  - a named partial file holds an exclusive flock for as long as its maker works on it, on an
//    open file of its own that fork children close (platform/posix/ForkClosed.h), so a child of
//    the process never keeps a dead maker's file alive. Before it makes its own, a PartialFile
//    removes what calls which never finished left behind (a process killed mid-way): the
//    finishing names, looked up by name so that the folder is never read whole, or, where partial
//    files have random names, every name of that form in the folder. Only regular files with one
//    link, owned by the caller's effective user, whose flock it can take, are removed; nothing
//    else: another user's file, a link, a live partial file;
//  - the new content takes the old file's permission bits, without set-user-ID, set-group-ID and
//    sticky bits (the system drops those too when another writes a file), and its owner and group
//    where the caller may give them (root may; another caller may give a group it is in). Over no
//    file, the new content gets what any new file of the user gets: 0666 less the process's umask
//    (read from /proc/self/status; without it, owner-only).
// On Windows the partial file is an ordinary new file of the folder (GetTempFileNameA), with the
// access rights the folder hands down, and the result keeps those: Windows rights are not
// permission bits to copy. Partial files of killed processes are not looked for there.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/Engaged.h"
#include "platform/TempFile.h"

namespace varnok {

class PartialFile {
 public:
  // Starts the new content of `target`; partial files are named `prefix` followed by characters
  // of their own. Raises as Files does when no partial file can be made in the target's folder,
  // or when the target could not be replaced (a directory, a read-only or a special file).
  PartialFile(std::string target, std::string_view prefix);
  // Deletes the partial file unless it took the target's place; failures here go unreported.
  ~PartialFile();
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  // Appends go through TempFile's buffer.
  void append(std::span<const std::uint8_t> bytes) { engaged(file_).append(bytes); }
  // Closes the partial file, gives it the target's permissions (see above) and moves it over the
  // target, refusing a directory, a read-only or a special file there.
  void replaceTarget();

  const std::string& path() const { return engaged(file_).path(); }

 private:
  // Where the target and the partial file are, as the platform holds them.
  struct Place;

  std::string target_;
  std::unique_ptr<Place> place_;
  std::optional<TempFile> file_;
};

}  // namespace varnok
