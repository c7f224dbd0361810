// AppendFile: a text file opened for appending lines, as the automation runtime's file services do.
//
// Opening creates a missing file and keeps an existing file's content; every line goes to the end
// of the file in one write, as ANSI bytes (active code page) followed by CR LF, with nothing held
// back in a buffer. The file is closed by close() or, at the latest, by the destructor, so a
// failure part-way still releases it.
//
// Failures raise the platform's automation errors:
//  - "Path not found" (0x800A004C): the directory does not exist;
//  - "Permission denied" (0x800A0046): the file or directory may not be written; a file without
//    any write permission bit counts as read-only for every caller, privileged ones included;
//  - "Disk full" (0x800A003D): no room for a line;
//  - "Bad file name or number" (0x800A0034): the name is empty or not valid;
//  - "Path/File access error" (0x800A004B): the path names a directory or anything else that is
//    not a regular file (a FIFO, a device: opening one never waits), or any other failure.
// Paths are texts; the separator is "/". On Linux a path is followed through a symbolic link that
// another user may have planted (one in a folder that others may write, owned by neither the
// caller nor the folder's owner) only as far as "Permission denied", and a missing file is never
// created through a link.
#pragma once

#include "platform/Text.h"

namespace varnok {

class AppendFile {
 public:
  explicit AppendFile(const Text& path);  // opens; raises when it cannot
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Appends `line` as ANSI bytes and CR LF.
  void writeLine(const Text& line);
  // Closes the file; raises when the system reports that written data was lost.
  void close();

 private:
  int fd_ = -1;
};

}  // namespace varnok
