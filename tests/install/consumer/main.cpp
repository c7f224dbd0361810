// A program built against the installed varnok package: one early-bound and one late-bound call,
// and a DES object's Progress events received by a handler. Prints "aGk= aGk=" and exits 0 when
// both calls agree and the events ended at 100.
#include <cstdio>
#include <vector>

#include <varnok/varnok.hpp>

namespace {

struct LastPercent : varnok::DESEvents {
  void Progress(std::int32_t& Percent) override { last = Percent; }
  std::int32_t last = -1;
};

}  // namespace

int main() {
  varnok::Base64 codec;
  const std::string early = codec.EncodeBase64String(varnok::Text(u"hi")).toUtf8();
  const varnok::frame::ClassBinding* binding = varnok::frame::findClass("varnok.Base64");
  varnok::frame::LateBoundObject object(varnok::frame::createThroughFactory(*binding), binding->progId());
  std::vector<varnok::Variant> args{varnok::Text(u"hi")};
  const std::string late = varnok::Convert::toText(object.call("encodebase64string", args)).toUtf8();

  varnok::DES cipher;
  LastPercent progress;
  cipher.setEvents(&progress);
  cipher.EncodeString(varnok::Text(u"secret"), varnok::Text(u"key"));

  // Every class can be made and called with the installed headers alone.
  const bool everyClass =
      varnok::UTF8().EncodeUTF8(varnok::Text(u"\u00e9")).byteLength() == 2 &&
      varnok::HttpRequest().UrlEncode(varnok::Text(u" ")) == varnok::Text(u"%20") &&
      varnok::INIUtil().get_iniFileName().empty() && (varnok::LogTools(), varnok::HttpDownload(), true);

  std::printf("%s %s\n", early.c_str(), late.c_str());
  return early == late && progress.last == 100 && everyClass ? 0 : 1;
}
