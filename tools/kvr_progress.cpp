// tools/kvr_progress.cpp: the progress line of the kvr commands.
#include "tools/kvr_progress.h"

#include <cstdio>

namespace kvr::tool {
namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr const char* kEraseLine = "\r\033[K";  // to the start of the line, and clear it

}  // namespace

void ProgressLine::show(const std::string& text, bool now) {
  if (!shown_) return;
  const auto at = std::chrono::steady_clock::now();
  if (drawn_ && !now && at - last_ < kRedrawEvery) return;
  last_ = at;
  std::fprintf(stderr, "%s%s", kEraseLine, text.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressLine::clear() {
  if (!drawn_) return;
  std::fputs(kEraseLine, stderr);
  std::fflush(stderr);
  drawn_ = false;
}

void ProgressLine::keep() {
  if (!drawn_) return;
  std::fputc('\n', stderr);
  drawn_ = false;
}

}  // namespace kvr::tool
