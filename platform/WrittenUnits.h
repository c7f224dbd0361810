// unitsWrittenBy: a UTF-16 string that a producer writes in place, its storage not filled first.
//
// A result whose length is known only once it is written (a conversion that may come out
// shorter than its room) is otherwise made as a string of the whole room, filled with zeros,
// written and cut. The zeros are written for nothing, and they can be most of the work: a
// decoder gives room for a unit a byte, three times what text of three-byte characters needs.
// Here the room is allocated and handed to the producer as it is.
//
// Contract:
//  - `write(units, room)` writes the first n units of `units` (n <= room) and returns n; the
//    string is those n units. The units past n are never read, and a count above room is
//    taken as room.
//  - If `write` throws, the exception reaches the caller and the string is dropped.
//  - The room is allocated whole, as a string of that length would be (std::length_error,
//    std::bad_alloc).
#pragma once

#include <cstddef>
#include <string>

namespace varnok {

// The out-of-line form that unitsWrittenBy calls: write(context, units, room).
using UnitWriter = std::size_t (*)(void* context, char16_t* units, std::size_t room);
std::u16string writeUnits(std::size_t room, UnitWriter write, void* context);

template <typename Write>
std::u16string unitsWrittenBy(std::size_t room, Write write) {
  return writeUnits(
      room,
      [](void* context, char16_t* units, std::size_t size) -> std::size_t {
        return (*static_cast<Write*>(context))(units, size);
      },
      &write);
}

}  // namespace varnok
