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
  file_.WriteRecord({statement, "GO"});
  ++statements_;
}

// A name holding a line break must not start a record of its own.
void ComparisonLog::WriteMessage(std::string_view message) {
  line_.assign(1, '"');
  text::AppendControlsEscaped(line_, message);
  line_ += '"';
  file_.WriteRecord({line_});
}

void ComparisonLog::WriteMessage(std::initializer_list<std::string_view> pieces) {
  message_.clear();
  for (const std::string_view piece : pieces) message_ += piece;
  WriteMessage(message_);
}

void ComparisonLog::WriteMessageOnce(const std::string& message) {
  if (written_once_.contains(message)) return;
  if (written_once_.size() < kMostRemembered) written_once_.insert(message);
  WriteMessage(message);
}

}  // namespace vormeta
