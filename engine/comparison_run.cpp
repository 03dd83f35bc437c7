#include "comparison_run.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "dictionary.h"
#include "folder_lock.h"
#include "log_messages.h"
#include "run_writers.h"
#include "script_statements.h"

namespace vormeta {
namespace {

// What a batch holds besides its count of groups: it ends once it has this
// many dictionary lines or bytes of them (after one group at least), so that
// a run of wide tables holds no more than a run of narrow ones.
constexpr std::size_t kBatchLines = 30000;
constexpr std::size_t kBatchBytes = std::size_t{8} << 20;

// Up to Catalog::kMostNames table groups of the dictionary, with what the
// catalog says of them. The rows keep their room from one batch to the next.
struct Batch {
  PackedRows rows;
  std::vector<PackedGroup> groups;
  std::vector<CatalogTable> catalog;
  // A malformed line met after the last group: the groups before it are
  // compared first, as when the dictionary is read one group at a time.
  std::optional<Failure> failure;
};

// The next batch in place of the last; false when there is nothing more.
bool ReadBatch(DictionaryReader& dictionary, Batch& batch) {
  batch.rows.Truncate(0);
  batch.groups.clear();
  batch.catalog.clear();
  batch.failure.reset();
  std::size_t lines = 0, bytes = 0;
  try {
    while (batch.groups.size() < Catalog::kMostNames && lines < kBatchLines && bytes < kBatchBytes) {
      auto group = dictionary.NextGroup(batch.rows);
      if (!group) break;
      lines += group->row_count;
      bytes += group->line_bytes;
      batch.groups.push_back(std::move(*group));
    }
  } catch (const Failure& failure) {
    batch.failure = failure;
  }
  return !batch.groups.empty() || batch.failure;
}

std::vector<TableName> TablesOf(const Batch& batch) {
  std::vector<TableName> tables;
  tables.reserve(batch.groups.size());
  for (const auto& group : batch.groups) tables.push_back(group.table_name);
  return tables;
}

void Count(const TablePlan& plan, RunSummary& summary) {
  ++summary.tables_compared;
  if (plan.missing) ++summary.tables_missing;
  for (const auto& column : plan.columns) ++(column.Added() ? summary.columns_missing : summary.columns_altered);
}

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

void RunObservers::RunStarted() {
  for (auto* o : observers_) o->RunStarted();
}
void RunObservers::TableCompared(const TablePlan& table) {
  for (auto* o : observers_) o->TableCompared(table);
}
void RunObservers::RunCompleted(const RunSummary& summary) {
  for (auto* o : observers_) o->RunCompleted(summary);
}
void RunObservers::RunInterrupted(const Failure& failure) {
  for (auto* o : observers_) o->RunInterrupted(failure);
}

std::int64_t CountTableGroups(const std::string& dictionary_path, bool keep_name_case) {
  std::int64_t count = 0;
  try {
    DictionaryReader reader(dictionary_path);
    reader.KeepNameCase(keep_name_case);
    PackedRows rows;
    while (reader.NextGroup(rows)) {
      ++count;
      rows.Truncate(0);
    }
  } catch (const Failure&) {
    ++count;
  }
  return count;
}

RunSummary ComparisonRun(const RunFiles& files, const std::string& server, const std::string& database,
                         const CatalogOpener& open_catalog, const RunControl& control) {
  const Cancellation* cancellation = control.cancellation;
  const FolderLock lock(files.folder);
  DictionaryReader dictionary(files.dictionary);
  const std::unique_ptr<Catalog> catalog = open_catalog();
  const bool keep_name_case = !catalog->Facts().names_ignore_case;
  dictionary.KeepNameCase(keep_name_case);
  const std::int64_t table_count = control.progress ? CountTableGroups(files.dictionary, keep_name_case) : 0;
  ScriptWriter script(files.script);
  ComparisonLog log(files.log);
  RunSummary summary;
  try {
    if (control.observer) control.observer->RunStarted();
    log.WriteMessage("Comparando banco de dados " + database + " no servidor " + server +
                     " com Dicionário de dados Padrão");
    std::int64_t index = 0;
    // Where the catalog can be asked ahead, the next batch is read and its
    // lookup sent before this one is compared, so that the server answers
    // while the run writes.
    const bool read_ahead = catalog->AsksAhead();
    Batch batch, next;
    bool more = ReadBatch(dictionary, batch);
    while (more) {
      if (cancellation != nullptr) cancellation->ThrowIfRequested();
      // While the catalog is asked, the run is at the batch's first table.
      if (control.progress && !batch.groups.empty()) {
        control.progress->TableStarted(index + 1, std::max(index + 1, table_count),
                                       batch.groups.front().table_name.Display());
      }
      batch.catalog = catalog->Columns(TablesOf(batch));
      bool more_next = false;
      if (read_ahead && !batch.failure) {
        more_next = ReadBatch(dictionary, next);
        catalog->AskAhead(TablesOf(next));
      }
      for (std::size_t i = 0; i < batch.groups.size(); ++i) {
        if (cancellation != nullptr) cancellation->ThrowIfRequested();
        ++index;
        if (control.progress) {
          control.progress->TableStarted(index, std::max(index, table_count), batch.groups[i].table_name.Display());
        }
        const TablePlan plan = PlanTable(batch.groups[i], batch.rows, batch.catalog[i], catalog->Facts());
        // The plan keeps what it needs of the catalog's rows: a wide table's are not held twice.
        batch.catalog[i] = {};
        WriteMessages(plan, log);
        WriteStatements(plan, script);
        Count(plan, summary);
        if (control.observer) control.observer->TableCompared(plan);
      }
      if (batch.failure) throw *batch.failure;
      if (read_ahead) {
        std::swap(batch, next);
        more = more_next;
      } else {
        more = ReadBatch(dictionary, batch);
      }
    }
    script.Close();
    log.Close();
    summary.statements_written = script.StatementsWritten();
    if (control.progress) control.progress->FilesWritten();
    // The observers (the risk analysis) may still ask the catalog.
    if (control.observer) control.observer->RunCompleted(summary);
    catalog->Close();
  } catch (const std::exception& error) {
    const Failure failure = Interruption(error, cancellation);
    EndInterrupted(log, failure);
    if (control.observer) control.observer->RunInterrupted(failure);
    throw failure;
  }
  return summary;
}

}  // namespace vormeta
