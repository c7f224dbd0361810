// The late-bound face of HttpDownload: the members of _HttpDownload in slot order.
#include "frame/Binding.h"
#include "http/HttpDownload.h"

namespace varnok::frame {

const ClassBinding& HttpDownloadBinding() {
  static const ClassBinding binding =
      ClassBuilder<HttpDownload>("HttpDownload", ids::kHttpDownload)
          .method<&HttpDownload::DownFile>("DownFile", 0x60030000, byVal("strURL"), byVal("strPath"))
          .build();
  return binding;
}

}  // namespace varnok::frame
