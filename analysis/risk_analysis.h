#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "failure.h"
#include "odbc_catalog.h"
#include "risk_grading.h"
#include "comparison_run.h"
#include "run_files.h"
#include "table_plan.h"

namespace vormeta::analysis {

// The analysis of a run's script: one graded item per change, in script order.
struct RiskReport {
  std::vector<RiskItem> items;
  bool data_analysed = false;
  std::optional<Failure> failure;  // the analysis could not be finished
  // analise_riscos.txt could not be written: no earlier run's file is left in its place
  std::optional<Failure> file_failure;

  int Count(Grade grade) const;
  // A change will fail or lose data: a CI job should stop.
  bool Blocks() const;
  // "Análise de riscos: N mudanças; seguro: a; atenção: b; perda de dados: c; falhará: d"
  std::string Summary() const;
};

// Watches a run and, once its script is written, analyses it over the run's
// own connection: the objects that make SQL Server refuse each change and,
// when asked, what the data say of it; then writes analise_riscos.txt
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

  // progress, when given, hears of each table as the analysis comes to it.
  RiskAnalysis(RunFiles files, std::string server, std::string database, bool analyse_data,
               CatalogAccess open_catalog, RunProgress* progress = nullptr);

  // The analysis an earlier run left does not go with the new script: it goes.
  void RunStarted() override;
  void TableCompared(const TablePlan& table) override;
  void RunCompleted(const RunSummary& summary) override;
  void RunInterrupted(const Failure& failure) override;

  const RiskReport& Report() const { return report_; }

 private:
  void Analyse();
  void Write();

  RunFiles files_;
  std::string server_;
  std::string database_;
  bool analyse_data_;
  CatalogAccess open_catalog_;
  RunProgress* progress_;
  std::vector<TablePlan> changed_;  // only the tables the script changes
  RiskReport report_;
};

}  // namespace vormeta::analysis
