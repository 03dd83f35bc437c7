#pragma once

#include <optional>
#include <string>

#include "cancellation.h"
#include "comparison_run.h"
#include "failure.h"
#include "risk_analysis.h"
#include "run_files.h"
#include "secret.h"
#include "wait_limits.h"

namespace vormeta {

// One database to compare with the dictionary, and how.
struct ComparisonRequest {
  std::string server;
  std::string database;
  const Secret* password = nullptr;  // the login sa's, held by the caller for the call
  RunFiles files;                    // files.report empty: no JSON report
  bool analyse_data = false;         // the risk analysis reads the altered columns' data too
  WaitLimits limits;
  const Cancellation* cancellation = nullptr;
  RunProgress* progress = nullptr;
};

// How a comparison ended, and where it wrote.
struct ComparisonOutcome {
  RunFiles files;
  RunSummary summary;
  bool files_written = false;  // the run ended: the script and the log are whole
  analysis::RiskReport risks;
  // The run's; else the risk analysis's file's or the report's, when either could not be written
  std::optional<Failure> failure;
};

// The comparison of one database with the dictionary, the risk analysis of
// the script it wrote and, when asked, its JSON report. Never throws: a
// failure is the outcome's, a failure to write the analysis's file or the
// report included (neither then leaves an earlier run's file in its place).
ComparisonOutcome CompareDatabase(const ComparisonRequest& request);

}  // namespace vormeta
