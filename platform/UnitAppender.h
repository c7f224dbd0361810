// UnitAppender: builds a UTF-16 string through a small buffer on the stack.
//
// Sizing a std::u16string up front fills every unit one at a time before the real units are
// written; appending from a buffer writes each unit once and copies whole blocks. Reserve the
// target's final size first so that no append reallocates.
//
// Usage: room(n) gives a place for up to n units (n at most kCapacity), commit(m) keeps the
// first m of them, finish() appends whatever is still buffered. Units not finished are lost.
#pragma once

#include <cstddef>
#include <string>

namespace varnok {

class UnitAppender {
 public:
  static constexpr std::size_t kCapacity = 2048;

  // The buffer is left unfilled on purpose: only the `used_` units written through room() are read.
  // cppcheck-suppress uninitMemberVar
  explicit UnitAppender(std::u16string& target) : target_(target) {}
  UnitAppender(const UnitAppender&) = delete;
  UnitAppender& operator=(const UnitAppender&) = delete;

  char16_t* room(std::size_t count) {
    if (used_ + count > kCapacity) finish();
    return buffer_ + used_;
  }
  void commit(std::size_t count) { used_ += count; }
  void finish() {
    target_.append(buffer_, used_);
    used_ = 0;
  }

 private:
  std::u16string& target_;
  char16_t buffer_[kCapacity];
  std::size_t used_ = 0;
};

}  // namespace varnok
