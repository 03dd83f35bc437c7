#include "comparison_run.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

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

// Up to Catalog::kMostNames table groups of the dictionary, with what the
// catalog says of them: each group's columns, and the defaults of the
// columns the run will alter, in the order the run comes to them.
struct Batch {
  std::vector<TableGroup> groups;
  std::vector<CatalogColumns> columns;
  std::vector<ColumnDefaults> defaults;
  // A malformed line met after the last group: the groups before it are
  // compared first, as when the dictionary is read one group at a time.
  std::optional<Failure> failure;
};

Batch ReadBatch(DictionaryReader& dictionary) {
  Batch batch;
  try {
    while (batch.groups.size() < Catalog::kMostNames) {
      auto group = dictionary.NextGroup();
      if (!group) break;
      batch.groups.push_back(std::move(*group));
    }
  } catch (const Failure& failure) {
    batch.failure = failure;
  }
  return batch;
}

// The catalog row of a dictionary column: the first whose name matches.
const CatalogColumn* Find(const CatalogColumns& columns, const std::string& column) {
  const auto found = std::find_if(columns.begin(), columns.end(),
                                  [&](const CatalogColumn& c) { return c.Coluna && *c.Coluna == column; });
  return found == columns.end() ? nullptr : &*found;
}

// The state of one run: its writers, its catalog and what it did.
class Run {
 public:
  Run(ScriptWriter& script, ComparisonLog& log, Catalog& catalog) : script_(script), log_(log), catalog_(catalog) {}

  // Asks the catalog about a whole batch: a statement for the tables, and
  // two for every kMostNames columns to alter.
  void LookUp(Batch& batch) {
    std::vector<std::string> tables;
    tables.reserve(batch.groups.size());
    for (const auto& group : batch.groups) tables.push_back(group.table_name);
    batch.columns = catalog_.ColumnCatalogQuery(tables);
    std::vector<ColumnName> altered;
    for (std::size_t i = 0; i < batch.groups.size(); ++i) {
      if (batch.columns[i].empty()) continue;
      for (const auto& row : batch.groups[i].rows) {
        const CatalogColumn* found = Find(batch.columns[i], row.Column);
        if (found && AlterationNeeded(row, *found)) altered.push_back({batch.groups[i].table_name, row.Column});
      }
    }
    batch.defaults.clear();
    for (std::size_t start = 0; start < altered.size(); start += Catalog::kMostNames) {
      const auto end = altered.begin() + static_cast<std::ptrdiff_t>(std::min(altered.size(), start + Catalog::kMostNames));
      const auto found = catalog_.DefaultQueries(std::vector<ColumnName>(altered.begin() + static_cast<std::ptrdiff_t>(start), end));
      batch.defaults.insert(batch.defaults.end(), found.begin(), found.end());
    }
    next_default_ = 0;
  }

  // Compares one table; the record says what was done, for the observer.
  TableRecord CompareTable(const Batch& batch, std::size_t index) {
    const TableGroup& group = batch.groups[index];
    const CatalogColumns& columns = batch.columns[index];
    TableRecord record{group.table_name, columns.empty(), group.rows,
                       static_cast<std::int64_t>(columns.size()), {}, {}};
    ++summary_.tables_compared;
    if (columns.empty()) {
      ++summary_.tables_missing;
      std::vector<std::string> written;
      script_.CaptureInto(&written);
      CreateMissingTable(group, script_, log_);
      script_.CaptureInto(nullptr);
      if (!written.empty()) record.create_statement = written.front();
      return record;
    }
    log_.WriteMessage("Processando tabela " + group.table_name);
    if (columns.size() > group.rows.size()) {
      log_.WriteMessage("Tabela " + group.table_name + " tem mais colunas do que existe no Dicionario.");
    }
    for (const auto& row : group.rows) {
      if (auto column = CompareColumn(group.table_name, row, columns, batch.defaults)) {
        record.columns.push_back(std::move(*column));
      }
    }
    return record;
  }

  const RunSummary& Summary() const { return summary_; }

 private:
  std::optional<ColumnRecord> CompareColumn(const std::string& table, const DictionaryColumn& row,
                                            const CatalogColumns& columns,
                                            const std::vector<ColumnDefaults>& defaults) {
    ColumnRecord record;
    record.row = row;
    script_.CaptureInto(&record.statements);
    struct StopCapture {
      ScriptWriter& script;
      ~StopCapture() { script.CaptureInto(nullptr); }
    } stop{script_};
    const CatalogColumn* found = Find(columns, row.Column);
    if (!found) {
      ++summary_.columns_missing;
      AddMissingColumn(table, row, script_, log_);
      return record;
    }
    const std::string pending_alter = CompareExistingColumn(table, row, *found, script_, log_);
    if (pending_alter.empty()) return std::nullopt;
    ++summary_.columns_altered;
    record.change = ColumnRecord::Change::kAltered;
    record.found = *found;
    record.defaults = defaults.at(next_default_++);
    record.differences = Differences(row, *found);
    const DefaultAction action = WriteColumnAlteration(table, row, pending_alter, record.defaults, script_);
    record.default_kept = action == DefaultAction::kUnbound && record.defaults.constraint.has_value();
    // The existing default is handled around the alteration: the catalog's
    // side is a constraint's definition, or a bound default object's name.
    if (action != DefaultAction::kNone) {
      const auto& constraint = record.defaults.constraint;
      const Field catalog_default = constraint ? constraint->Dfault : record.defaults.object.value_or(Field());
      record.differences.push_back({"default", row.Default, catalog_default.value_or("")});
    }
    return record;
  }

  // The differences the comparison found, as the log words them.
  static std::vector<Difference> Differences(const DictionaryColumn& row, const CatalogColumn& found) {
    const auto text = [](const Field& f) { return f.value_or(""); };
    const ColumnDifferences differs = DifferencesOf(row, found);
    std::vector<Difference> differences;
    if (differs.type) differences.push_back({"tipo", row.Type, text(found.Tipo)});
    if (differs.size) {
      differences.push_back({"tamanho", row.Precision + "," + row.Scale, text(found.Precisao) + "," + text(found.Escala)});
    }
    if (differs.nullability) differences.push_back({"nulos", row.Nullability, text(found.Nulo)});
    return differences;
  }

  ScriptWriter& script_;
  ComparisonLog& log_;
  Catalog& catalog_;
  RunSummary summary_;
  std::size_t next_default_ = 0;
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

RunPlaces InstallPlaces(const std::string& install_dir) { return {DictionaryPath(install_dir), install_dir}; }

RunSummary ComparisonRun(const std::string& install_dir, const std::string& server, const std::string& database,
                         const CatalogOpener& open_catalog, const RunControl& control) {
  return ComparisonRun(InstallPlaces(install_dir), server, database, open_catalog, control);
}

RunSummary ComparisonRun(const RunPlaces& places, const std::string& server, const std::string& database,
                         const CatalogOpener& open_catalog, const RunControl& control) {
  const Cancellation* cancellation = control.cancellation;
  const std::string& install_dir = places.folder;
  const FolderLock lock(install_dir);
  DictionaryReader dictionary(places.dictionary);
  const std::int64_t table_count = control.progress ? CountTableGroups(places.dictionary) : 0;
  const std::unique_ptr<Catalog> catalog = open_catalog();
  ScriptWriter script(ScriptPath(install_dir));
  ComparisonLog log(LogPath(install_dir));
  Run run(script, log, *catalog);
  try {
    log.WriteMessage("Comparando banco de dados " + database + " no servidor " + server +
                     " com Dicionário de dados Padrão");
    std::int64_t index = 0;
    for (Batch batch = ReadBatch(dictionary); !batch.groups.empty() || batch.failure; batch = ReadBatch(dictionary)) {
      if (cancellation != nullptr) cancellation->ThrowIfRequested();
      // While the catalog is asked, the run is at the batch's first table.
      if (control.progress && !batch.groups.empty()) {
        control.progress->TableStarted(index + 1, std::max(index + 1, table_count), batch.groups.front().table_name);
      }
      run.LookUp(batch);
      for (std::size_t i = 0; i < batch.groups.size(); ++i) {
        if (cancellation != nullptr) cancellation->ThrowIfRequested();
        ++index;
        if (control.progress) {
          control.progress->TableStarted(index, std::max(index, table_count), batch.groups[i].table_name);
        }
        const TableRecord record = run.CompareTable(batch, i);
        if (control.observer) control.observer->TableCompared(record);
      }
      if (batch.failure) throw *batch.failure;
    }
    catalog->Close();
    script.Close();
    log.Close();
    if (control.progress) control.progress->FilesWritten();
    if (control.observer) {
      RunSummary summary = run.Summary();
      summary.statements_written = script.StatementsWritten();
      control.observer->RunCompleted(summary);
    }
  } catch (const std::exception& error) {
    const Failure failure = Interruption(error, cancellation);
    EndInterrupted(log, failure);
    if (control.observer) control.observer->RunInterrupted(failure);
    throw failure;
  }
  RunSummary summary = run.Summary();
  summary.statements_written = script.StatementsWritten();
  return summary;
}

RunSummary ComparisonRun(const std::string& server, const std::string& database, const std::string& password,
                         const RunControl& control) {
  return ComparisonRun(InstallPlaces(InstallDir()), server, database, password, control);
}

RunSummary ComparisonRun(const RunPlaces& places, const std::string& server, const std::string& database,
                         const std::string& password, const RunControl& control) {
  return ComparisonRun(
      places, server, database,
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
