#pragma once

#include <functional>
#include <memory>
#include <string>

#include "catalog.h"

namespace vormeta {

// The installation directory, with its trailing separator: VORMETA_HOME when
// set, else the platform's fixed folder.
std::string InstallDir();
std::string DictionaryPath(const std::string& install_dir);
std::string ScriptPath(const std::string& install_dir);
std::string LogPath(const std::string& install_dir);

// What a run did, for the command line's summary.
struct RunSummary {
  int tables_compared = 0;  // table groups handled
  int tables_missing = 0;
  int columns_missing = 0;
  int columns_altered = 0;
  int statements_written = 0;
};

// One whole comparison of a database with the dictionary of InstallDir():
// writes the update script and the log, and returns when every file and the
// connection are closed. A failure stops the run; the files keep what was
// written before it.
RunSummary ComparisonRun(const std::string& server, const std::string& database, const std::string& password);

// Opens the run's catalog once the files are ready.
using CatalogOpener = std::function<std::unique_ptr<Catalog>()>;

// The same run over any catalog, with the installation directory given.
RunSummary ComparisonRun(const std::string& install_dir, const std::string& server, const std::string& database,
                         const CatalogOpener& open_catalog);

}  // namespace vormeta
