// The late-bound face of INIUtil: the members of _INIUtil in slot order.
#include "frame/Binding.h"
#include "settings/INIUtil.h"

namespace varnok::frame {
namespace {

// Names and values that would change the file's lines are refused before the file is touched.
constexpr std::string_view kRefusedTexts =
    "A name or value that would change the file's lines: \"Invalid procedure call or argument\" "
    "(0x800A0005), before the file is touched. That is a line break (CR or LF) or a NUL in any "
    "text, \"=\" in a key or a key starting with \"[\", \"]\" in a section name, and a NUL in "
    "iniFileName. A write that cannot be done changes nothing and raises nothing.";

}  // namespace

const ClassBinding& INIUtilBinding() {
  static const ClassBinding binding =
      ClassBuilder<INIUtil>("INIUtil", ids::kINIUtil)
          .about("Reads, writes and deletes keys and sections of an INI file that the host names in "
                 "iniFileName. Every call goes to the file (nothing is cached), texts are stored as ANSI "
                 "bytes with CR LF line ends, and no failure of the file is ever reported (a text that "
                 "would change the file's lines is refused).")
          .propertyGet<&INIUtil::get_iniFileName>("iniFileName", 0x40030001)
          .propertyPut<&INIUtil::put_iniFileName>("iniFileName", 0x40030001,
                                                  byVal("value", "the INI file's name or path"))
          .doc({.summary = "The INI file the other members work on; empty after creation.",
                .details = "Taken without a check and used from the next call on. A relative name means the "
                           "current folder. While it is empty nothing is read or written: GetIniS gives its "
                           "default and SetIniS does nothing, silently. With the command, set it by --set "
                           "iniFileName=FILE before the call.",
                .result = "text: the name last written; the empty text before that.",
                .errors = "None.",
                .example = "$ varnok --set iniFileName=app.ini INIUtil iniFileName\n"
                           "app.ini\n"})
          .method<&INIUtil::GetIniS>("GetIniS", 0x60030001, byVal("SectionName", "the section"),
                                     byVal("KeyWord", "the key"),
                                     byVal("DefString", "the default, written back when the key reads empty"))
          .doc({.summary = "Reads a key; a key that is missing or empty is written with the default, which "
                           "is returned.",
                .details = "So a settings file fills itself with defaults as the host reads it: the file, "
                           "section and key are created when missing. A value read is cut to its first 143 "
                           "bytes. The default comes back as it was written, through the ANSI code page (a "
                           "character the code page lacks comes back as its default character). The read "
                           "and the write-back are two calls with no lock between them. A name that "
                           "SetIniS refuses is refused here too: no line of the file can hold it.",
                .result = "text: the key's value, or the default.",
                .errors = kRefusedTexts,
                .example = "$ varnok --set iniFileName=app.ini INIUtil GetIniS main color blue\n"
                           "blue\n"
                           "$ tr -d '\\r' < app.ini\n"
                           "[main]\n"
                           "color=blue\n"})
          .method<&INIUtil::SetIniS>("SetIniS", 0x60030002, byVal("SectionName", "the section"),
                                     byVal("KeyWord", "the key"), byVal("ValStr", "the new value"))
          .doc({.summary = "Sets a key, creating the file, the section and the key when missing.",
                .details = "An empty ValStr stores an empty value; it does not remove the key (DelIniKey "
                           "does).",
                .result = "",
                .errors = kRefusedTexts,
                .example = "$ varnok --set iniFileName=app.ini INIUtil SetIniS main color red\n"
                           "$ varnok --set iniFileName=app.ini INIUtil GetIniS main color blue\n"
                           "red\n"})
          .method<&INIUtil::DelIniKey>("DelIniKey", 0x60030003, byVal("SectionName", "the section"),
                                       byVal("KeyWord", "the key to remove"))
          .doc({.summary = "Removes a key; a missing key, section or file is left alone.",
                .details = "The other keys of the section stay as they were.",
                .result = "",
                .errors = kRefusedTexts,
                .example = "$ varnok --set iniFileName=app.ini INIUtil SetIniS main color red\n"
                           "$ varnok --set iniFileName=app.ini INIUtil DelIniKey main color\n"
                           "$ tr -d '\\r' < app.ini\n"
                           "[main]\n"})
          .method<&INIUtil::DelIniSec>("DelIniSec", 0x60030004, byVal("SectionName", "the section to remove"))
          .doc({.summary = "Removes a section with all its keys.",
                .details = "The other sections stay as they were; a missing section or file is left alone.",
                .result = "",
                .errors = kRefusedTexts,
                .example = "$ varnok --set iniFileName=app.ini INIUtil SetIniS main color red\n"
                           "$ varnok --set iniFileName=app.ini INIUtil SetIniS user name Ann\n"
                           "$ varnok --set iniFileName=app.ini INIUtil DelIniSec main\n"
                           "$ tr -d '\\r' < app.ini\n"
                           "[user]\n"
                           "name=Ann\n"})
          .method<&INIUtil::AppProFileName>("AppProFileName", 0x60030005,
                                            byRef("iniFileName", "any value; left as it came"))
          .doc({.summary = "Returns its argument unchanged, whatever it holds.",
                .details = "It opens, names and checks nothing: it neither makes a name absolute nor adds a "
                           "folder. The other members take the file name through it, so it is always "
                           "iniFileName as it stands.",
                .result = "variant: the argument itself.",
                .errors = "None.",
                .example = "$ varnok INIUtil AppProFileName app.ini\n"
                           "app.ini\n"
                           "$ varnok --json INIUtil AppProFileName int:7\n"
                           "{\"result\": 7, \"args\": [7], \"events\": []}\n"})
          .build();
  return binding;
}

}  // namespace varnok::frame
