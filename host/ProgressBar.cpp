/*
 * Redraws one terminal line in place: a carriage return starts each drawing and no newline ends
 * it. The destructor erases that line, but only after something was drawn.
 */
#include "host/ProgressBar.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace varnok::host {

ProgressBar::ProgressBar() : enabled_(isatty(STDERR_FILENO) == 1) {}

ProgressBar::~ProgressBar() {
  if (drawn_) {
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
  }
}

void ProgressBar::show(std::int32_t percent) {
  if (!enabled_) return;
  constexpr int kWidth = 40;
  const int clamped = std::clamp(percent, 0, 100);
  // Integer division rounds down: 50 gives 20 marks, 99 gives 39.
  const int filled = clamped * kWidth / 100;
  const std::string bar = std::string(static_cast<std::size_t>(filled), '#') +
                          std::string(static_cast<std::size_t>(kWidth - filled), '.');
  std::fprintf(stderr, "\r[%s] %3d%%", bar.c_str(), clamped);
  std::fflush(stderr);
  drawn_ = true;
}

}  // namespace varnok::host
