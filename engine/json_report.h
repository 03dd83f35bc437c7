#pragma once

#include <optional>
#include <string>
#include <vector>

#include "comparison_run.h"
#include "failure.h"
#include "table_plan.h"

namespace vormeta {

// The run as a JSON document for programs (docs/report.schema.json): the
// server, the database, the dictionary and the time; per table, whether it is
// missing and, per column, each difference, the dictionary's value beside the
// catalog's, with the statements written for it in script order; the
// summary; the failure, if any. It keeps a few lines a table, not the rows.
class JsonReport : public RunObserver {
 public:
  static constexpr int kFormatVersion = 2;

  JsonReport(std::string server, std::string database, std::string dictionary_path);

  void TableCompared(const TablePlan& table) override;
  void RunCompleted(const RunSummary& summary) override;
  void RunInterrupted(const Failure& failure) override;
  // A failure before the run started, or any the caller wants said.
  void SetFailure(const Failure& failure) { failure_ = failure; }

  // Writes the document (UTF-8); fails naming the file.
  void Write(const std::string& path) const;
  std::string Text() const;

 private:
  struct Column {
    std::string name;
    bool added = false;
    std::vector<Difference> differences;  // besides the column's absence
    std::vector<std::string> statements;
  };
  struct Table {
    TableName name;
    bool missing = false;
    std::vector<std::string> statements;  // a missing table's creation
    std::vector<Column> columns;
  };

  std::string server_, database_, dictionary_path_, started_at_;
  std::vector<Table> tables_;
  std::optional<RunSummary> summary_;
  std::optional<Failure> failure_;
};

// A JSON string literal of UTF-8 text.
std::string JsonString(const std::string& text);

}  // namespace vormeta
