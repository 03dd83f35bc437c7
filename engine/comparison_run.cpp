#include "comparison_run.h"

#include <algorithm>
#include <cstdlib>

#include "column_alteration.h"
#include "default_handling.h"
#include "dictionary.h"
#include "missing_objects.h"
#include "odbc_catalog.h"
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

}  // namespace

std::string InstallDir() {
  const char* home = std::getenv("VORMETA_HOME");
  return home != nullptr && *home != '\0' ? home : kFixedInstallDir;
}

std::string DictionaryPath(const std::string& install_dir) {
  return install_dir + kSeparator + "dicionario.txt";
}

std::string ScriptPath(const std::string& install_dir) {
  return install_dir + kSeparator + "scripts" + kSeparator + "script_atualiza.sql";
}

std::string LogPath(const std::string& install_dir) { return install_dir + kSeparator + "log_dicionario.txt"; }

RunSummary ComparisonRun(const std::string& install_dir, const std::string& server, const std::string& database,
                         const CatalogOpener& open_catalog) {
  DictionaryReader dictionary(DictionaryPath(install_dir));
  ScriptWriter script(ScriptPath(install_dir));
  ComparisonLog log(LogPath(install_dir));
  const std::unique_ptr<Catalog> catalog = open_catalog();
  log.WriteMessage("Comparando banco de dados " + database + " no servidor " + server +
                   " com Dicionário de dados Padrão");
  Run run(script, log, *catalog);
  while (const auto group = dictionary.NextGroup()) run.CompareTable(*group);
  catalog->Close();
  script.Close();
  log.Close();
  RunSummary summary = run.Summary();
  summary.statements_written = script.StatementsWritten();
  return summary;
}

RunSummary ComparisonRun(const std::string& server, const std::string& database, const std::string& password) {
  return ComparisonRun(InstallDir(), server, database, [&] {
    return std::make_unique<OdbcCatalog>(SqlServerConnectionString(server, database, "sa", password));
  });
}

}  // namespace vormeta
