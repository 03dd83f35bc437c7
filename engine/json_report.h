#pragma once

#include <memory>
#include <optional>
#include <string>

#include "comparison_run.h"
#include "failure.h"
#include "table_plan.h"
#include "text_file.h"

namespace vormeta {

// The run as a JSON document for programs (docs/report.schema.json): the
// server, the database, the dictionary and the time; per table, whether it is
// missing and, per column, each difference, the dictionary's value beside the
// catalog's, with the statements written for it in script order; the
// summary; the failure, if any.
//
// Each table is written as the run comes to it, to a file aside that Finish
// puts in place whole: the report holds no table once it is written, and a
// report that cannot be finished leaves no earlier one in its place. Every
// text is UTF-8 that any reader takes: what the command line and the
// environment give is read as the locale's text, and what cannot be read
// becomes U+FFFD.
class JsonReport : public RunObserver {
 public:
  static constexpr int kFormatVersion = 2;

  // An empty path: no report, and every call does nothing.
  JsonReport(const std::string& path, std::string server, std::string database, std::string dictionary_path);

  // The report an earlier run left goes once the run has recreated the script.
  void RunStarted() override;
  void TableCompared(const TablePlan& table) override;
  void RunCompleted(const RunSummary& summary) override;
  void RunInterrupted(const Failure& failure) override;
  // A failure before the run started, or any the caller wants said.
  void SetFailure(const Failure& failure) { failure_ = failure; }

  // Writes the end and puts the file in place. A report that could not be
  // written fails, naming the file and what became of an earlier one there.
  void Finish();

 private:
  void Write(const std::string& text);

  std::string path_;
  std::unique_ptr<text::FileAside> file_;
  std::optional<Failure> write_failure_;
  std::size_t tables_ = 0;
  std::optional<RunSummary> summary_;
  std::optional<Failure> failure_;
};

// A JSON string literal of text: bytes that are not well-formed UTF-8 become
// U+FFFD; control characters are escaped.
std::string JsonString(const std::string& text);

}  // namespace vormeta
