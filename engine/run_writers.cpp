#include "run_writers.h"

#include "text_codec.h"

namespace vormeta {
namespace {

// Messages said once a run that are remembered; past these a new one is
// written each time it comes, so a dictionary of endless distinct types
// cannot make the run grow.
constexpr std::size_t kMostRemembered = 1000;

}  // namespace

void ScriptWriter::WriteStatement(std::string_view statement) {
  StartStatement() += statement;
  EndStatement();
}

void ScriptWriter::EndStatement() {
  std::string& record = file_.EndLine();
  record += "GO";
  file_.EndLine();
  file_.EndRecord();
  ++statements_;
}

void ComparisonLog::WriteMessage(std::string_view message) { WriteMessage({message}); }

// The message is joined on the file's own buffer between its quotes; one
// holding a control character (a name with a line break) is escaped, so
// that it cannot start a record of its own.
void ComparisonLog::WriteMessage(std::initializer_list<std::string_view> pieces) {
  std::string& line = file_.StartRecord();
  line += '"';
  const std::size_t start = line.size();
  for (const std::string_view piece : pieces) line += piece;
  if (text::HasControls(std::string_view(line).substr(start))) {
    message_.assign(line, start);
    line.resize(start);
    text::AppendControlsEscaped(line, message_);
  }
  line += '"';
  file_.EndLine();
  file_.EndRecord();
}

void ComparisonLog::WriteMessageOnce(const std::string& message) {
  if (written_once_.contains(message)) return;
  if (written_once_.size() < kMostRemembered) written_once_.insert(message);
  WriteMessage(message);
}

}  // namespace vormeta
