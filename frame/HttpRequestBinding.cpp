// The late-bound face of HttpRequest: the members of _HttpRequest in slot order. PostInfo writes
// port, srv and script back into the caller's variables.
#include "frame/Binding.h"
#include "http/HttpRequest.h"

namespace varnok::frame {

const ClassBinding& HttpRequestBinding() {
  static const ClassBinding binding =
      ClassBuilder<HttpRequest>("HttpRequest", ids::kHttpRequest)
          .method<&HttpRequest::PostInfo>("PostInfo", 0x60030000, byRef("srv"), byRef("port"),
                                          byRef("script"), byVal("postdat"))
          .method<&HttpRequest::UrlEncode>("UrlEncode", 0x60030002, byVal("Text"))
          .build();
  return binding;
}

}  // namespace varnok::frame
