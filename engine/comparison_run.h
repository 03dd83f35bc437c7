#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cancellation.h"
#include "catalog.h"
#include "failure.h"
#include "run_files.h"
#include "table_plan.h"
#include "wait_limits.h"

namespace vormeta {

// What a run did, for the summaries.
struct RunSummary {
  std::int64_t tables_compared = 0;  // table groups handled
  std::int64_t tables_missing = 0;
  std::int64_t columns_missing = 0;
  std::int64_t columns_altered = 0;
  std::int64_t statements_written = 0;
};

// Told of each table as the run comes to it, on the run's thread.
class RunProgress {
 public:
  virtual ~RunProgress() = default;
  // index runs from 1 to count; count is known before the first query.
  virtual void TableStarted(std::int64_t index, std::int64_t count, const std::string& table) = 0;
  // The script and the log are whole; the run's observers (the risk analysis) come next.
  virtual void FilesWritten() {}
  // The risk analysis comes to the index-th of the count tables the script changes.
  virtual void AnalysisTableStarted(std::int64_t /*index*/, std::int64_t /*count*/, const std::string& /*table*/) {}
};

// Hears of each table's plan once the run has written it, and of the run's
// end, on the run's thread, while the run still holds its folder and its
// catalog: RunStarted once the script and the log are recreated (the files
// an earlier run left beside them no longer go with them); RunCompleted once
// they are written and closed; RunInterrupted when a run that had recreated
// them stops early.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  virtual void RunStarted() {}
  virtual void TableCompared(const TablePlan& table) = 0;
  virtual void RunCompleted(const RunSummary& summary) = 0;
  virtual void RunInterrupted(const Failure& failure) = 0;
};

// Passes what a run tells to several observers, in order.
class RunObservers : public RunObserver {
 public:
  void Add(RunObserver& observer) { observers_.push_back(&observer); }
  void RunStarted() override;
  void TableCompared(const TablePlan& table) override;
  void RunCompleted(const RunSummary& summary) override;
  void RunInterrupted(const Failure& failure) override;

 private:
  std::vector<RunObserver*> observers_;
};

// How a run waits for the server, how it is stopped and who hears of it.
struct RunControl {
  WaitLimits limits;
  const Cancellation* cancellation = nullptr;  // seen between tables and by the connection
  RunProgress* progress = nullptr;
  RunObserver* observer = nullptr;
};

// Opens the run's catalog (its connection).
using CatalogOpener = std::function<std::unique_ptr<Catalog>()>;

// One whole comparison of a database with a dictionary: plans each table
// group against the catalog, writes the update script and the log from the
// plans, and returns when every file and the catalog are closed.
//
// One run at a time holds a folder. The dictionary is opened and the catalog
// opened before the script and the log are recreated, so a failure up to
// there leaves the previous ones as they were. A failure (a cancellation
// included) after that ends the log with a line saying that the comparison
// was interrupted and why, leaves the script ending after a whole statement,
// and is passed on.
RunSummary ComparisonRun(const RunFiles& files, const std::string& server, const std::string& database,
                         const CatalogOpener& open_catalog, const RunControl& control = {});

// The table groups of a dictionary, as the run will meet them; a malformed
// line ends the count there, counting the group it would fail in.
std::int64_t CountTableGroups(const std::string& dictionary_path, bool keep_name_case = false);

}  // namespace vormeta
