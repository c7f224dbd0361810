// INIUtil: reads, writes and deletes keys and sections of an INI file that the host names.
//
// The host sets the file name through the iniFileName property (empty after construction, taken
// without a check, used from the next call on). Every member makes its calls into the platform's
// profile functions (platform/ProfileFile.h) with all texts as ANSI bytes, and never reports a
// failure of the platform: a write that cannot be done (read-only file, missing directory, empty
// file name) leaves the file as it was and returns normally.
//
// GetIniS seeds the file: a key that is missing, or present with an empty value, is written with
// the caller's default, and the default is returned as it comes back from its round trip through
// ANSI bytes (characters outside the code page come back as the code page's default character).
// A value read is cut to its first 143 bytes; a character cut in two there is left out.
// The read and the write-back are two separate calls with no lock held between them.
//
// No text may change the lines of the file: a section name, key name, value or default holding a
// line break (CR or LF) or a NUL, a key name holding "=" or starting with "[" (after spaces), a
// section name holding "]", and a file name holding a NUL are refused before the platform is
// called: the member raises "Invalid procedure call or argument" (0x800A0005) and the file is left
// untouched. Reads and deletes refuse such names as writes do: no line of the file can hold them,
// and a read that answered with the default would hide that it could not be stored.
#pragma once

#include "platform/Api.h"
#include "platform/Text.h"
#include "platform/Variant.h"

namespace varnok {

class VARNOK_API INIUtil {
 public:
  // The iniFileName property.
  const Text& get_iniFileName() const { return iniFileName_; }
  void put_iniFileName(const Text& value) { iniFileName_ = value; }

  // The key's value, at most 143 bytes of it; when it reads empty (missing file, section or key,
  // or an empty value), writes DefString to the key and returns DefString through ANSI bytes.
  Text GetIniS(const Text& SectionName, const Text& KeyWord, const Text& DefString);
  // Sets the key to ValStr, creating the file, section and key when missing. An empty ValStr
  // stores an empty value; it does not remove the key.
  void SetIniS(const Text& SectionName, const Text& KeyWord, const Text& ValStr);
  // Removes the key; a missing key, section or file is left alone.
  void DelIniKey(const Text& SectionName, const Text& KeyWord);
  // Removes the section with all its keys.
  void DelIniSec(const Text& SectionName);
  // Returns its argument unchanged, whatever it holds. Every member takes the file name from here.
  Variant AppProFileName(const Variant& iniFileName);

 private:
  // The file name in use for one profile call, as NUL-ended ANSI bytes.
  std::string fileNameBytes();

  Text iniFileName_;  // the iniFileName property; named apart from AppProFileName's parameter
};

}  // namespace varnok
