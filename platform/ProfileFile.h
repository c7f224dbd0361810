// ProfileFile: the platform's two profile calls, reading and writing one string of an INI file.
//
// On Windows they are the system's own GetPrivateProfileStringA and WritePrivateProfileStringA,
// with the system's syntax, caching and file locations (a name without a directory lies in the
// Windows directory); what follows describes the implementation for other systems, which reads
// the same syntax. A null section or key name of a read finds nothing on every system.
//
// Every string is ANSI bytes (active code page) ended by NUL, and the file name is turned into the
// system's own form of a path. A null pointer stands where the caller passes an absent string.
//
// File syntax as read:
//  - lines end in CR LF, LF or a lone CR; white space at the ends of names is the space alone: a
//    tab is part of a section or key name, in the file as in the names a caller passes; at the
//    ends of a value, tabs and vertical tabs are white space as well;
//  - a section header is a line whose first non-space byte is "["; its name runs to the first "]"
//    (the rest of the line is ignored), or to the end of the line when it has none, and is
//    compared without surrounding spaces;
//  - a key line is any other line holding "=" whose first non-space byte is not ";": the key is
//    the text before the first "=", the value the text after it, both without surrounding white
//    space. A value enclosed in matching double or single quotes is read without them;
//  - comment lines (";"), lines without "=" and key lines ahead of the first header are skipped;
//  - section and key names match without regard to letter case (ASCII names byte by byte, others
//    after conversion to text) and without their surrounding spaces, on either side;
//  - the first section of a name is the only one searched, and its first line of a key wins;
//  - an empty name is a name like any other: "" finds the header "[]" and the key line "=x";
//  - bytes are cut into characters of the active code page, so the trail byte of a double-byte
//    character never ends a section name.
//
// File names: a name without a directory is taken relative to the current directory; an empty
// name stands for no file at all: nothing is read and nothing is written. A name of anything but a
// regular file (a FIFO, a device, a directory) reads as missing and cannot be written; neither
// call waits on it.
#pragma once

#include <cstdint>

namespace varnok::ProfileFile {

// Copies the value of `keyName` in `sectionName` of `fileName` into `buffer`, at most size - 1
// bytes followed by a NUL, and returns the number of bytes copied without the NUL. A longer value
// is cut at size - 1 bytes (even inside a multi-byte character) and gives size - 1. When the file,
// the section or the key is missing, `defaultValue` (null stands for "") is copied the same way.
// A null section or key name finds nothing. With a null buffer or a size of 0 nothing is copied
// and the result is 0. Never fails: an unreadable file reads as missing.
std::uint32_t readProfileString(const char* sectionName, const char* keyName,
                                const char* defaultValue, char* buffer, std::uint32_t size,
                                const char* fileName);

// Changes `fileName` and returns whether it now holds what was asked:
//  - key and value given: the key's first line in the first section of that name gets the value,
//    written exactly as given, in place of the old value (the rest of the line, up to the value,
//    and its line end stay). A missing key goes right after the last key line of its section (or
//    right after the header of a section without keys), a missing section with its key is
//    appended at the end of the file, a missing file is created;
//  - value null: every line of the key in the first section of that name is removed;
//  - key null: every section of that name is removed, whatever the value: its header and its key
//    lines; comments and other lines among them stay where they were;
//  - section null: nothing is done, the result is false.
// New names are written without their surrounding spaces. Every byte of the file that the change
// does not concern stays as it was, with one exception: a file that changes ends in a line break,
// CR LF where its last line had none. Lines this function adds end in CR LF. A deletion that finds
// nothing leaves the file alone and returns true; a deletion from a missing file creates it empty.
//
// Only a caller that may write the file changes it, as the system judges it (the file is opened
// for writing); a file without write permission bits is left alone by every caller, root too.
// The file is never left half written: the new content goes to a new file in the same folder,
// which is flushed to disk, given the old file's owner, group and permission bits, and renamed
// over it (the target of a symbolic link is replaced, not the link), so that a writer killed at
// any moment leaves the old content or the new. A write that cannot be made so is refused, leaving
// the file as it was: where the caller cannot give a new file the old owner and group (anyone but
// root writing another user's file, or a file of a group the caller is not in), or may write the
// file but not its folder. A missing file appears whole, linked under its name once complete.
//
// Paths are resolved by the library's one path rule (platform/posix/LinkSafePath.h): no link or
// folder of another user leads to anything but that user's own files, a link another user planted
// in a folder others may write is not followed, and a file there made by another user, or with a
// second name, is neither read nor written; a missing file is never created through a link, nor in
// another user's folder. Files of more than 16 MiB are neither read nor written. Every step of a write acts on the folder so resolved; a write whose folder the path no
// longer names when it is about to replace the file is refused and leaves nothing behind.
//
// Writers in several processes each hold an exclusive advisory lock (flock, on a descriptor open
// for writing, as NFS needs) on the file from reading it to replacing it, so none loses another's
// change. Since anyone who may read the file can take that lock too, a writer waits for it at most
// 10 seconds in all (however often the file is replaced meanwhile), or not at all with
// LockWait::None, and then fails, leaving the file as it was. Readers take no lock. A killed writer may
// leave a temporary file behind; the next writer of the file removes every one that no live writer
// holds (platform/posix/ProfileTemporaries.h). A file the caller may not write, a missing
// directory, or any other failure leaves the file as it was and returns false.
enum class LockWait : std::uint8_t { Bounded, None };
bool writeProfileString(const char* sectionName, const char* keyName, const char* value,
                        const char* fileName, LockWait wait = LockWait::Bounded);

}  // namespace varnok::ProfileFile
