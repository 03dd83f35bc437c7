#include "run_writers.h"

namespace vormeta {

void ScriptWriter::WriteStatement(std::string_view statement) {
  file_.WriteRecord({statement, "GO"});
  ++statements_;
}

void ComparisonLog::WriteMessage(std::string_view message) {
  std::string line;
  line.reserve(message.size() + 2);
  line += '"';
  line += message;
  line += '"';
  file_.WriteRecord({line});
}

void ComparisonLog::WriteMessageOnce(const std::string& message) {
  if (written_once_.insert(message).second) WriteMessage(message);
}

}  // namespace vormeta
