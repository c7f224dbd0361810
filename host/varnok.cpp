// varnok: calls a member of a library class from the command line.
// This first form knows the Base64 class only; the frame's late-bound dispatch replaces it.
#include <cstdio>
#include <string>

#include "encodings/Base64.h"
#include "platform/AutomationError.h"

int main(int argc, char** argv) {
  if (argc != 4 || std::string(argv[1]) != "Base64") {
    std::fprintf(stderr, "usage: varnok Base64 EncodeBase64String|decodeBase64String TEXT\n");
    return 2;
  }
  varnok::Base64 codec;
  const std::string member = argv[2];
  const varnok::Text argument = varnok::Text::fromUtf8(argv[3]);
  try {
    if (member == "EncodeBase64String") {
      std::printf("%s\n", codec.EncodeBase64String(argument).toUtf8().c_str());
    } else if (member == "decodeBase64String") {
      std::printf("%s\n", codec.decodeBase64String(argument).toUtf8().c_str());
    } else {
      std::fprintf(stderr, "unknown member %s\n", member.c_str());
      return 1;
    }
  } catch (const varnok::AutomationError& error) {
    std::fprintf(stderr, "error 0x%08X: %s\n", static_cast<unsigned>(error.number()),
                 error.description().c_str());
    return 1;
  }
  return 0;
}
