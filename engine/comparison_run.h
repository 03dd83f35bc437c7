#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "cancellation.h"
#include "catalog.h"
#include "run_record.h"
#include "wait_limits.h"

namespace vormeta {

// The installation directory, with its trailing separator: VORMETA_HOME when
// set, else the platform's fixed folder.
std::string InstallDir();
std::string DictionaryPath(const std::string& install_dir);
std::string ScriptPath(const std::string& install_dir);
std::string LogPath(const std::string& install_dir);

// What a run did, for the command line's summary.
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
};

// How a run waits for the server, how it is stopped and who hears of it.
struct RunControl {
  WaitLimits limits;
  const Cancellation* cancellation = nullptr;  // seen between tables and by the connection
  RunProgress* progress = nullptr;
  RunObserver* observer = nullptr;
};

// One whole comparison of a database with the dictionary of InstallDir():
// writes the update script and the log, and returns when every file and the
// connection are closed.
//
// One run at a time holds an installation folder. The dictionary is opened
// and the connection made before the script and the log are recreated, so a
// failure up to there leaves the previous ones as they were. A failure (a
// cancellation included) after that ends the log with a line saying that the
// comparison was interrupted and why, leaves the script ending after a whole
// statement, and is passed on.
RunSummary ComparisonRun(const std::string& server, const std::string& database, const std::string& password,
                         const RunControl& control);
// The same with the wait limits in effect and no cancellation.
RunSummary ComparisonRun(const std::string& server, const std::string& database, const std::string& password);

// Where a run reads and writes: the dictionary, and the folder that gets the
// script (in its scripts folder), the log and the lock.
struct RunPlaces {
  std::string dictionary;
  std::string folder;
};

// Both in the installation directory, as the program has them.
RunPlaces InstallPlaces(const std::string& install_dir);

// The same run with its places given.
RunSummary ComparisonRun(const RunPlaces& places, const std::string& server, const std::string& database,
                         const std::string& password, const RunControl& control);

// Opens the run's catalog (its connection).
using CatalogOpener = std::function<std::unique_ptr<Catalog>()>;

// The same run over any catalog, with the installation directory given (the
// control's limits are the opener's business).
RunSummary ComparisonRun(const std::string& install_dir, const std::string& server, const std::string& database,
                         const CatalogOpener& open_catalog, const RunControl& control = {});
RunSummary ComparisonRun(const RunPlaces& places, const std::string& server, const std::string& database,
                         const CatalogOpener& open_catalog, const RunControl& control = {});

// The table groups of a dictionary, as the run will meet them; a malformed
// line ends the count there, counting the group it would fail in.
std::int64_t CountTableGroups(const std::string& dictionary_path);

}  // namespace vormeta
