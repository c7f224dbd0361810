// The registration's forms outside the library: versions, architectures and the escaping of what
// an installer hands in.
#include "frame/RegistrationSource.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace varnok::frame {
namespace {

TEST(RegistrationSource, AssemblyVersionsHaveFourParts) {
  // Missing parts are filled with 0, and each part is read as a number, so "01.2" loses its
  // leading zero.
  const struct {
    const char* project;
    const char* assembly;
  } cases[] = {{"1", "1.0.0.0"}, {"1.0", "1.0.0.0"}, {"1.1.0", "1.1.0.0"}, {"2.3.4.5", "2.3.4.5"},
               {"65535.0", "65535.0.0.0"}, {"01.2", "1.2.0.0"}};
  for (const auto& c : cases) EXPECT_EQ(assemblyVersion(c.project), c.assembly) << c.project;
  // Refused are empty parts, a fifth part, 65536, which is one above the largest part allowed, and
  // anything but digits, signs and spaces included.
  for (const char* bad : {"", "1.", ".1", "1..2", "1.2.3.4.5", "65536", "1.x", "-1", "1 .2"}) {
    EXPECT_THROW(assemblyVersion(bad), std::invalid_argument) << bad;
  }
}

TEST(RegistrationSource, OnlyTheTwoWindowsArchitectures) {
  EXPECT_EQ(typeLibraryPlatform("x86"), "win32");
  EXPECT_EQ(typeLibraryPlatform("amd64"), "win64");
  EXPECT_THROW(typeLibraryPlatform("arm64"), std::invalid_argument);
  // Architecture names are matched with their case, so "AMD64" is refused although "amd64" is
  // known.
  EXPECT_THROW(assemblyManifest("AMD64", "1.0"), std::invalid_argument);
  EXPECT_NO_THROW(applicationManifest("*", "1.0"));
}

TEST(RegistrationSource, PathsAreEscapedForEachFormat) {
  // The path holds a backslash, an ampersand and quotes. XML needs the last two escaped and leaves
  // the backslash alone; the registry listing escapes backslash and quote and leaves the
  // ampersand.
  const LibraryPlacement placement{R"(C:\A&B "x"\varnok.dll)", R"(C:\A&B "x")", "win64"};
  const std::string wix = wixInclude(placement, "r");
  EXPECT_NE(wix.find(R"(Value="C:\A&amp;B &quot;x&quot;\varnok.dll")"), std::string::npos) << wix;
  // A bare "&B" anywhere would mean that one of the places using the path was not escaped.
  EXPECT_EQ(wix.find("&B"), std::string::npos);
  const std::string listing = registryListing(placement, "HKEY_CLASSES_ROOT");
  EXPECT_NE(listing.find(R"(@="C:\\A&B \"x\"\\varnok.dll")"), std::string::npos) << listing;
}

}  // namespace
}  // namespace varnok::frame
