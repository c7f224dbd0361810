// A program built against the installed varnok package: one early-bound and one late-bound call.
#include <cstdio>
#include <vector>

#include <varnok/varnok.hpp>

int main() {
  varnok::Base64 codec;
  const std::string early = codec.EncodeBase64String(varnok::Text(u"hi")).toUtf8();
  const varnok::frame::ClassBinding* binding = varnok::frame::findClass("varnok.Base64");
  varnok::frame::LateBoundObject object(varnok::frame::createThroughFactory(*binding), binding->progId());
  std::vector<varnok::Variant> args{varnok::Text(u"hi")};
  const std::string late = varnok::Convert::toText(object.call("encodebase64string", args)).toUtf8();
  std::printf("%s %s\n", early.c_str(), late.c_str());
  return early == late ? 0 : 1;
}
