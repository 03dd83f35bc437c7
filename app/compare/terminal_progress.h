#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "comparison_run.h"

namespace vormeta::command {

// A one-line progress display on standard error, redrawn in place and shared
// by the runs of one command (any thread); it draws nothing when not shown.
// Lines for standard output go through it, so none lands inside the display.
class TerminalProgress {
 public:
  explicit TerminalProgress(bool shown) : shown_(shown) {}
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;
  ~TerminalProgress() { Clear(); }

  // The progress of one run, its lines begun with label ("" for a lone run);
  // none when nothing is shown.
  std::unique_ptr<RunProgress> ForRun(std::string label);
  // Writes a line to standard output, below nothing; control characters become "?".
  void PrintLine(const std::string& line);
  void Clear();

 private:
  class Run;
  void Show(const std::string& text, bool now);
  void ClearLocked();

  const bool shown_;
  std::mutex mutex_;
  std::size_t drawn_ = 0;  // characters on the terminal's line
  std::chrono::steady_clock::time_point last_drawn_{};
};

// The text shown, cut to width characters of UTF-8 with "..." at the end.
std::string FitToWidth(const std::string& text, std::size_t width);

}  // namespace vormeta::command
