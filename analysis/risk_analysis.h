#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "comparison_run.h"
#include "failure.h"
#include "odbc_catalog.h"
#include "risk_grading.h"
#include "run_files.h"
#include "scratch_file.h"
#include "table_plan.h"

namespace vormeta::analysis {

// The analysis of a run's script: how many of its changes have each grade
// (the changes themselves are in the analysis's file, in script order).
struct RiskReport {
  std::array<std::int64_t, 4> graded{};  // by Grade
  bool data_analysed = false;
  std::optional<Failure> failure;  // the analysis could not be finished
  // analise_riscos.txt could not be written: no earlier run's file is left in its place
  std::optional<Failure> file_failure;

  void Add(Grade grade) { ++graded[static_cast<std::size_t>(grade)]; }
  std::int64_t Count(Grade grade) const { return graded[static_cast<std::size_t>(grade)]; }
  std::int64_t Changes() const;
  // A change will fail or lose data: a CI job should stop.
  bool Blocks() const;
  // "Análise de riscos: N mudanças; seguro: a; atenção: b; perda de dados: c; falhará: d"
  std::string Summary() const;
};

// Watches a run and analyses its script over the run's own connection: the
// objects that make SQL Server refuse each change and, when asked, what the
// data say of it. The changed tables are analysed some hundreds of columns
// at a time, as the run comes to them (between its catalog requests) and the
// last once the script is written, so that what it holds does not grow
// with the script; the graded changes wait in a scratch file beside the
// analysis. Once the script is written it writes analise_riscos.txt
// (Windows-1252) beside the log. Its own failures, a cancellation included,
// go into that file and never into the run: the script and the log stay as
// the run wrote them. The file is written aside and put in place whole; the
// one an earlier run left is removed once the run has recreated the script,
// so that none outlives its script (a process killed half way included),
// and a failure to write the file is the report's file_failure.
class RiskAnalysis : public RunObserver {
 public:
  // The run's catalog, still open when the run has written its files.
  using CatalogAccess = std::function<OdbcCatalog&()>;

  // progress, when given, hears of each table that the analysis comes to
  // once the run has written its files.
  RiskAnalysis(RunFiles files, std::string server, std::string database, bool analyse_data, CatalogAccess open_catalog,
               RunProgress* progress = nullptr);

  // The analysis an earlier run left does not go with the new script: it goes.
  void RunStarted() override;
  void TableCompared(const TablePlan& table) override;
  void RunCompleted(const RunSummary& summary) override;
  void RunInterrupted(const Failure& failure) override;

  const RiskReport& Report() const { return report_; }

 private:
  // A changed table held until it is graded: the plan of one whose grades
  // need the catalog, or the graded creation of a new one.
  using Held = std::variant<TablePlan, RiskItem>;

  bool HoldsTooMuch() const;
  // Grades the held tables, asking the catalog what they need; an analysis
  // that fails keeps no graded change and grades no more.
  void GradeHeld(RunProgress* progress);
  void GradePlans(const std::vector<const TablePlan*>& plans, std::int64_t first_position, RunProgress* progress);
  void Keep(const RiskItem& item);
  void Write();

  RunFiles files_;
  std::string server_;
  std::string database_;
  bool analyse_data_;
  CatalogAccess open_catalog_;
  RunProgress* progress_;
  std::vector<Held> held_;  // in script order
  std::size_t held_columns_ = 0;
  std::size_t held_bytes_ = 0;
  std::int64_t changed_tables_ = 0;           // all the run has changed so far
  std::unique_ptr<text::ScratchFile> lines_;  // the graded changes' lines
  RiskReport report_;
};

}  // namespace vormeta::analysis
