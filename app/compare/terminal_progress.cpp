#include "terminal_progress.h"

#include <iostream>

#include "text_codec.h"

namespace vormeta::command {
namespace {

// Narrower than the narrowest terminal one meets, so the line never wraps.
constexpr std::size_t kWidth = 79;
// Redrawn at most ten times a second: a terminal is slower than a run.
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

bool StartsCharacter(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

std::size_t Characters(const std::string& text) {
  std::size_t count = 0;
  for (const char c : text) count += StartsCharacter(c) ? 1 : 0;
  return count;
}

// Names come from the server: a control character among them (a line break,
// an escape sequence) would break the one-line display or drive the terminal.
// Shown escaped, as everywhere else.
std::string OnOneLine(const std::string& text) { return text::EscapeControls(text); }

}  // namespace

std::string FitToWidth(const std::string& text, std::size_t width) {
  if (Characters(text) <= width) return text;
  std::size_t kept = 0, end = 0;
  for (; end < text.size(); ++end) {
    if (StartsCharacter(text[end]) && ++kept > width - 3) break;
  }
  return text.substr(0, end) + "...";
}

class TerminalProgress::Run : public RunProgress {
 public:
  Run(TerminalProgress& display, std::string label) : display_(display), label_(std::move(label)) {}

  void TableStarted(std::int64_t index, std::int64_t count, const std::string& table) override {
    const std::string where = std::to_string(index) + " de " + std::to_string(count) + ": " + table;
    display_.Show(label_.empty() ? "Tabela " + where : label_ + ": tabela " + where, index == 1 || index == count);
  }
  void FilesWritten() override {
    display_.Show(label_.empty() ? "Analisando os riscos do script..." : label_ + ": analisando os riscos do script...",
                  true);
  }
  void AnalysisTableStarted(std::int64_t index, std::int64_t count, const std::string& table) override {
    const std::string where = std::to_string(index) + " de " + std::to_string(count) + ": " + table;
    display_.Show(
        label_.empty() ? "Análise de riscos: tabela " + where : label_ + ": análise de riscos, tabela " + where,
        index == 1 || index == count);
  }

 private:
  TerminalProgress& display_;
  std::string label_;
};

std::unique_ptr<RunProgress> TerminalProgress::ForRun(std::string label) {
  if (!shown_) return nullptr;
  return std::make_unique<Run>(*this, std::move(label));
}

void TerminalProgress::Show(const std::string& text, bool now) {
  if (!shown_) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto time = std::chrono::steady_clock::now();
  if (!now && time - last_drawn_ < kRedrawEvery) return;
  last_drawn_ = time;
  const std::string line = FitToWidth(OnOneLine(text), kWidth);
  const std::size_t characters = Characters(line);
  // Blanks over what the last line had beyond this one; no terminal codes needed.
  std::cerr << '\r' << line << std::string(drawn_ > characters ? drawn_ - characters : 0, ' ') << std::flush;
  drawn_ = characters;
}

void TerminalProgress::PrintLine(const std::string& line) {
  const std::lock_guard<std::mutex> lock(mutex_);
  ClearLocked();
  std::cout << OnOneLine(line) << '\n' << std::flush;
}

void TerminalProgress::Clear() {
  const std::lock_guard<std::mutex> lock(mutex_);
  ClearLocked();
}

void TerminalProgress::ClearLocked() {
  if (drawn_ == 0) return;
  std::cerr << '\r' << std::string(drawn_, ' ') << '\r' << std::flush;
  drawn_ = 0;
}

}  // namespace vormeta::command
