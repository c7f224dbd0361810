// Built as C++23 where the compiler offers it (see CMakeLists.txt): the standard library's
// resize_and_overwrite, the only way to size a string without writing it, is C++23. Nothing
// else of C++23 is used, so the file builds as C++20 too, with the zero fill.
#include "platform/WrittenUnits.h"

#include <algorithm>
#include <exception>

namespace varnok {

std::u16string writeUnits(std::size_t room, UnitWriter write, void* context) {
  std::u16string units;
#ifdef __cpp_lib_string_resize_and_overwrite
  // An exception out of the operation would leave the string's length unset, so it is caught
  // inside, the string emptied, and thrown again outside.
  // The operation is given `room`, not the size it is handed: GCC 12's library hands it the
  // capacity it allocated, which can be larger (8 units asked for, 14 handed over).
  std::exception_ptr failure;
  units.resize_and_overwrite(room, [&](char16_t* storage, std::size_t) noexcept {
    try {
      return std::min(write(context, storage, room), room);
    } catch (...) {
      failure = std::current_exception();
      return std::size_t{0};
    }
  });
  if (failure) std::rethrow_exception(failure);
#else
  units.resize(room);
  units.resize(std::min(write(context, units.data(), room), room));
#endif
  return units;
}

}  // namespace varnok
