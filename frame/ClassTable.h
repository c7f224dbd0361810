// ClassTable: the library's identity and the classes it serves.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "frame/Binding.h"
#include "platform/Api.h"

namespace varnok::frame {

inline constexpr std::string_view kTypeLibraryName = "varnok";
inline constexpr std::uint16_t kTypeLibraryMajor = 2;
inline constexpr std::uint16_t kTypeLibraryMinor = 0;

// The release's version, "MAJOR.MINOR.PATCH" (the VERSION file of the source tree). The type
// library keeps a version of its own, which changes only with the interface.
VARNOK_API std::string_view libraryVersion();

// Every bound class, in the order of frame/ClassList.h.
VARNOK_API std::span<const ClassBinding* const> classTable();

// The class called `name`, or whose programmatic identifier is `name` ("varnok.<Class>"), in any
// ASCII letter case; null when the library has no such class.
VARNOK_API const ClassBinding* findClass(std::string_view name);
VARNOK_API const ClassBinding* findClass(const com::Guid& clsid);

// Compares names as the dispatch layer does: ASCII letters without regard to case, everything
// else exactly.
VARNOK_API bool sameName(std::u16string_view a, std::string_view b);
VARNOK_API bool sameName(std::string_view a, std::string_view b);

}  // namespace varnok::frame
