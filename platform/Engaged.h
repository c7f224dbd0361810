// engaged: the value of an optional that its owner keeps set for as long as it is used (a file
// opened by the constructor and closed by the destructor, a part declared before its members).
#pragma once

#include <optional>
#include <stdexcept>

namespace varnok {

// An empty optional here is a fault of the program: it is reported rather than read.
template <typename T>
T& engaged(std::optional<T>& value) {
  if (!value) throw std::logic_error("a value that must be set is missing");
  return *value;
}

template <typename T>
const T& engaged(const std::optional<T>& value) {
  if (!value) throw std::logic_error("a value that must be set is missing");
  return *value;
}

}  // namespace varnok
