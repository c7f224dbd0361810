// The late-bound face of INIUtil: the members of _INIUtil in slot order.
#include "frame/Binding.h"
#include "settings/INIUtil.h"

namespace varnok::frame {

const ClassBinding& INIUtilBinding() {
  // Built on the first call and shared by later ones. The getter and setter of iniFileName carry
  // the same id, 0x40030001, and differ only in kind, so a caller must pass the kind as well to
  // reach the right one. AppProFileName alone takes its argument by reference; the other methods
  // take theirs by value.
  static const ClassBinding binding =
      ClassBuilder<INIUtil>("INIUtil", ids::kINIUtil)
          .propertyGet<&INIUtil::get_iniFileName>("iniFileName", 0x40030001)
          .propertyPut<&INIUtil::put_iniFileName>("iniFileName", 0x40030001)
          .method<&INIUtil::GetIniS>("GetIniS", 0x60030001, byVal("SectionName"), byVal("KeyWord"),
                                     byVal("DefString"))
          .method<&INIUtil::SetIniS>("SetIniS", 0x60030002, byVal("SectionName"), byVal("KeyWord"),
                                     byVal("ValStr"))
          .method<&INIUtil::DelIniKey>("DelIniKey", 0x60030003, byVal("SectionName"), byVal("KeyWord"))
          .method<&INIUtil::DelIniSec>("DelIniSec", 0x60030004, byVal("SectionName"))
          .method<&INIUtil::AppProFileName>("AppProFileName", 0x60030005, byRef("iniFileName"))
          .build();
  return binding;
}

}  // namespace varnok::frame
