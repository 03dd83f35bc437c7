#include "comparison_run.h"

#include <algorithm>
#include <cstdlib>

#include "column_alteration.h"
#include "default_handling.h"
#include "dictionary.h"
#include "failure.h"
#include "folder_lock.h"
#include "missing_objects.h"
#include "odbc_catalog.h"
#include "process_environment.h"
#include "run_writers.h"
#include "sql_server_connection.h"

namespace vormeta {
namespace {

#ifdef _WIN32
constexpr const char* kFixedInstallDir = "c:\\arquivos de programas\\vormeta\\";
constexpr const char* kSeparator = "\\";
#else
constexpr const char* kFixedInstallDir = "/opt/vormeta/";
constexpr const char* kSeparator = "/";
#endif

// The state of one run: its writers, its catalog and what it did.
class Run {
 public:
  Run(ScriptWriter& script, ComparisonLog& log, Catalog& catalog) : script_(script), log_(log), catalog_(catalog) {}

  void CompareTable(const TableGroup& group) {
    ++summary_.tables_compared;
    const CatalogColumns columns = catalog_.ColumnCatalogQuery(group.table_name);
    if (columns.empty()) {
      ++summary_.tables_missing;
      CreateMissingTable(group, script_, log_);
      return;
    }
    log_.WriteMessage("Processando tabela " + group.table_name);
    if (columns.size() > group.rows.size()) {
      log_.WriteMessage("Tabela " + group.table_name + " tem mais colunas do que existe no Dicionario.");
    }
    for (const auto& row : group.rows) CompareColumn(group.table_name, row, columns);
  }

  const RunSummary& Summary() const { return summary_; }

 private:
  void CompareColumn(const std::string& table, const DictionaryColumn& row, const CatalogColumns& columns) {
    const auto found = std::find_if(columns.begin(), columns.end(),
                                    [&](const CatalogColumn& c) { return c.Coluna && *c.Coluna == row.Column; });
    if (found == columns.end()) {
      ++summary_.columns_missing;
      AddMissingColumn(table, row, script_, log_);
      return;
    }
    const std::string pending_alter = CompareExistingColumn(table, row, *found, script_, log_);
    if (pending_alter.empty()) return;
    ++summary_.columns_altered;
    WriteColumnAlteration(table, row, pending_alter, catalog_, script_);
  }

  ScriptWriter& script_;
  ComparisonLog& log_;
  Catalog& catalog_;
  RunSummary summary_;
};

// The failure that stopped a run: a cancellation says why it was asked for.
Failure Interruption(const std::exception& error, const Cancellation* cancellation) {
  if (cancellation != nullptr && cancellation->Requested()) {
    return Failure(failure_number::kCancelled, cancellation->Reason());
  }
  if (const auto* failure = dynamic_cast<const Failure*>(&error)) return *failure;
  return Failure(-1, error.what());
}

// The log's last line says that the run stopped and why. The script already
// ends after its last whole statement, and is closed by its destructor.
void EndInterrupted(ComparisonLog& log, const Failure& failure) {
  try {
    log.WriteMessage("Comparação interrompida. Erro " + std::to_string(failure.Number()) + ": " +
                     failure.Description());
    log.Close();
  } catch (const Failure&) {
    // The log itself cannot be written (a full disk): it keeps what it has.
  }
}

}  // namespace

std::string InstallDir() {
  const auto home = process::EnvironmentVariable("VORMETA_HOME");
  return home && !home->empty() ? *home : kFixedInstallDir;
}

std::string DictionaryPath(const std::string& install_dir) {
  return install_dir + kSeparator + "dicionario.txt";
}

std::string ScriptPath(const std::string& install_dir) {
  return install_dir + kSeparator + "scripts" + kSeparator + "script_atualiza.sql";
}

std::string LogPath(const std::string& install_dir) { return install_dir + kSeparator + "log_dicionario.txt"; }

std::int64_t CountTableGroups(const std::string& dictionary_path) {
  std::int64_t count = 0;
  try {
    DictionaryReader reader(dictionary_path);
    while (reader.NextGroup()) ++count;
  } catch (const Failure&) {
    ++count;
  }
  return count;
}

RunSummary ComparisonRun(const std::string& install_dir, const std::string& server, const std::string& database,
                         const CatalogOpener& open_catalog, const RunControl& control) {
  const Cancellation* cancellation = control.cancellation;
  const FolderLock lock(install_dir);
  DictionaryReader dictionary(DictionaryPath(install_dir));
  const std::int64_t table_count = control.progress ? CountTableGroups(DictionaryPath(install_dir)) : 0;
  const std::unique_ptr<Catalog> catalog = open_catalog();
  ScriptWriter script(ScriptPath(install_dir));
  ComparisonLog log(LogPath(install_dir));
  Run run(script, log, *catalog);
  try {
    log.WriteMessage("Comparando banco de dados " + database + " no servidor " + server +
                     " com Dicionário de dados Padrão");
    std::int64_t index = 0;
    while (const auto group = dictionary.NextGroup()) {
      if (cancellation != nullptr) cancellation->ThrowIfRequested();
      if (control.progress) control.progress->TableStarted(++index, std::max(index, table_count), group->table_name);
      run.CompareTable(*group);
    }
    catalog->Close();
    script.Close();
    log.Close();
  } catch (const std::exception& error) {
    const Failure failure = Interruption(error, cancellation);
    EndInterrupted(log, failure);
    throw failure;
  }
  RunSummary summary = run.Summary();
  summary.statements_written = script.StatementsWritten();
  return summary;
}

RunSummary ComparisonRun(const std::string& server, const std::string& database, const std::string& password,
                         const RunControl& control) {
  return ComparisonRun(
      InstallDir(), server, database,
      [&] {
        return std::make_unique<OdbcCatalog>(SqlServerConnectionString(server, database, "sa", password),
                                             control.limits, control.cancellation);
      },
      control);
}

RunSummary ComparisonRun(const std::string& server, const std::string& database, const std::string& password) {
  return ComparisonRun(server, database, password, RunControl{WaitLimitsInEffect(), nullptr});
}

}  // namespace vormeta
