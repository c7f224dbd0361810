// ByteArray: a one-dimensional, zero-based automation array of bytes.
//
// An array is either present, with n >= 0 elements and upper bound n - 1 (an empty array has
// upper bound -1), or absent (never dimensioned). Asking an absent array for its bounds or its
// elements raises the platform's "Subscript out of range" automation error. A default-constructed
// array is absent.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include "platform/Api.h"

namespace varnok {

class VARNOK_API ByteArray {
 public:
  ByteArray() = default;  // absent
  ByteArray(std::vector<std::uint8_t> elements) : elements_(std::move(elements)) {}  // NOLINT
  ByteArray(std::initializer_list<std::uint8_t> elements) : elements_(elements) {}

  static ByteArray absent() { return ByteArray(); }

  bool isPresent() const { return elements_.has_value(); }
  // Raises "Subscript out of range" when absent.
  std::int32_t upperBound() const;
  const std::vector<std::uint8_t>& elements() const;
  std::vector<std::uint8_t>& elements();

  friend bool operator==(const ByteArray&, const ByteArray&) = default;

 private:
  std::optional<std::vector<std::uint8_t>> elements_;
};

}  // namespace varnok
