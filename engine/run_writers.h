#pragma once

#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "text_file.h"

namespace vormeta {

// Writes the update script: each statement on its own line, then "GO".
class ScriptWriter {
 public:
  explicit ScriptWriter(const std::string& path) : file_(path) {}
  void WriteStatement(std::string_view statement);
  // A statement made in place: its text is appended to the buffer
  // StartStatement gives, and EndStatement writes it.
  std::string& StartStatement() { return file_.StartRecord(); }
  void EndStatement();
  std::int64_t StatementsWritten() const { return statements_; }
  void Close() { file_.Close(); }

 private:
  text::LineWriter file_;
  std::int64_t statements_ = 0;
};

// Writes the comparison log: each message on its own line between double
// quotes, its control characters escaped (text::EscapeControls).
class ComparisonLog {
 public:
  explicit ComparisonLog(const std::string& path) : file_(path) {}
  void WriteMessage(std::string_view message);
  // The message made of the pieces, one after another.
  void WriteMessage(std::initializer_list<std::string_view> pieces);
  // Writes the message only the first time this run gives it (of the first
  // thousand distinct ones; the rest each time).
  void WriteMessageOnce(const std::string& message);
  void Close() { file_.Close(); }

 private:
  text::LineWriter file_;
  std::set<std::string> written_once_;
  std::string message_;  // a message being escaped, its room kept from one to the next
};

}  // namespace vormeta
