// ProgressBar: a percentage bar on standard error while a call reports progress, drawn only when
// standard error is a terminal and cleared when the call ends.
#pragma once

#include <cstdint>

namespace varnok::host {

class ProgressBar {
 public:
  ProgressBar();
  ~ProgressBar();  // clears the bar
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void show(std::int32_t percent);

 private:
  bool enabled_;
  bool drawn_ = false;
};

}  // namespace varnok::host
