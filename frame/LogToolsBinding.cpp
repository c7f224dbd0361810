// The late-bound face of LogTools: the members of _LogTools in slot order.
#include "frame/Binding.h"
#include "settings/LogTools.h"

namespace varnok::frame {

const ClassBinding& LogToolsBinding() {
  static const ClassBinding binding =
      ClassBuilder<LogTools>("LogTools", ids::kLogTools)
          .method<&LogTools::WriteLog>("WriteLog", 0x60030000, byRef("dat"), byRef("name"), byRef("msg"))
          .method<&LogTools::WriteErr>("WriteErr", 0x60030001, byRef("dat"), byRef("location"),
                                       byRef("desc"), byRef("ERR"))
          .build();
  return binding;
}

}  // namespace varnok::frame
