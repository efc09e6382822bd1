// tools/kvr_progress.h: the one progress line of the kvr commands, drawn on standard error when
// it is a terminal.
#pragma once

#include <chrono>
#include <string>

namespace kvr::tool {

class ProgressLine {
 public:
  // shown: whether to draw at all (standard error is a terminal and the run is not quiet).
  explicit ProgressLine(bool shown) : shown_(shown) {}

  bool shown() const { return shown_; }

  // Draws text over the line. A terminal redrawn for every step of a fast run only slows it
  // down, so the line changes ten times a second at most, unless now (a text that must be seen:
  // the last one).
  void show(const std::string& text, bool now = false);

  // Erases the line: before a message, or at the end of a run that leaves no line behind.
  void clear();

  // Ends the line as it stands, so that its last text stays on the terminal.
  void keep();

 private:
  bool shown_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace kvr::tool
