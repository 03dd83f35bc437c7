#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cancellation.h"
#include "database_comparison.h"
#include "failure.h"
#include "secret.h"
#include "terminal_progress.h"
#include "wait_limits.h"

namespace vormeta::command {

// The exit statuses, from best to worst: 0, 1, 3, 2.
inline constexpr int kMatches = 0;
inline constexpr int kDiffers = 1;
inline constexpr int kFailed = 2;
inline constexpr int kRisky = 3;

// The worse of two exit statuses.
int WorseStatus(int a, int b);

// What every run of one command shares.
struct RunSettings {
  std::string server;
  const Secret* password = nullptr;
  WaitLimits limits;
  const Cancellation* cancellation = nullptr;
  bool analyse_data = false;

  ComparisonRequest Request(const std::string& database, const RunFiles& files, RunProgress* progress) const;
};

// The exit status a comparison's outcome gives.
int Status(const ComparisonOutcome& outcome);

// The risk analysis in one phrase: its summary when it ended, else that it
// was cancelled or not finished, never the counts of the part it did.
std::string RisksPhrase(const analysis::RiskReport& risks);

// Each database in a folder of its own under output_dir, at most jobs at a
// time over their own connections: one line per database on standard
// output as each ends. Returns the worst exit status.
int CompareDatabases(const RunSettings& settings, const std::vector<std::string>& databases,
                     const std::string& output_dir, const std::optional<std::string>& report_name, int jobs,
                     TerminalProgress& display);

// A folder name for each database, in order: the name itself, but for what a
// file system refuses or reads differently (separators, "..", device names,
// trailing dots and blanks, over-long names), and distinct even where the
// file system ignores letter case.
std::vector<std::string> OutputFolderNames(const std::vector<std::string>& databases);

}  // namespace vormeta::command
