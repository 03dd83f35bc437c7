#include "risk_analysis.h"

#include <algorithm>
#include <map>
#include <set>

#include "catalog.h"
#include "odbc_catalog.h"
#include "risk_facts.h"
#include "text_file.h"

namespace vormeta::analysis {
namespace {

// The server refused one statement (a conversion it does not allow, a right
// the login lacks): the other tables can still be read. Failures of the
// connection itself (the client's own numbers, negative, and the driver's)
// end the analysis.
bool RefusedByTheServer(const Failure& failure) {
  return failure.Number() > 0 &&
         (failure.Number() < failure_number::kFreeTdsFirst || failure.Number() > failure_number::kFreeTdsLast);
}

constexpr Grade kGrades[] = {Grade::kSafe, Grade::kWarning, Grade::kDataLoss, Grade::kWillFail};

std::string Joined(const std::vector<std::string>& parts, const char* separator) {
  std::string joined;
  for (const auto& part : parts) joined += (joined.empty() ? "" : separator) + part;
  return joined;
}

std::string Line(const RiskItem& item) {
  const std::string where = item.column.empty() ? item.table : item.table + "." + item.column;
  return "[" + std::string(GradeName(item.grade)) + "] " + where + ": " + item.statement + " -- " +
         Joined(item.reasons, "; ");
}

// Asks for every name once, Catalog::kMostNames at a time; the answers keyed by name.
template <class Name, class Fetch>
auto AskInChunks(const std::set<Name>& names, Fetch&& fetch) {
  using Answer = typename decltype(fetch(std::vector<Name>{}))::value_type;
  std::map<Name, Answer> answers;
  std::vector<Name> chunk;
  const auto ask = [&] {
    const auto found = fetch(chunk);
    for (std::size_t i = 0; i < chunk.size(); ++i) answers.emplace(chunk[i], found.at(i));
    chunk.clear();
  };
  for (const Name& name : names) {
    chunk.push_back(name);
    if (chunk.size() == Catalog::kMostNames) ask();
  }
  if (!chunk.empty()) ask();
  return answers;
}

// The altered columns, and the tables that get new columns.
std::set<ColumnName> AlteredColumns(const std::vector<TablePlan>& tables) {
  std::set<ColumnName> altered;
  for (const auto& table : tables) {
    for (const auto& column : table.columns) {
      if (!column.Added()) altered.insert({table.name, column.row.Column});
    }
  }
  return altered;
}

std::set<std::string> GrowingTables(const std::vector<TablePlan>& tables) {
  std::set<std::string> growing;
  for (const auto& table : tables) {
    for (const auto& column : table.columns) {
      if (column.Added()) growing.insert(table.name);
    }
  }
  return growing;
}

// What one scan of a table found for its altered columns, or why it could not be read.
struct TableData {
  std::map<const ColumnPlan*, DataFacts> columns;
  std::optional<Failure> unread;

  std::optional<DataFacts> Of(const ColumnPlan& column) const {
    const auto found = columns.find(&column);
    return found == columns.end() ? std::nullopt : std::optional<DataFacts>(found->second);
  }
};

TableData ScanData(RiskFacts& facts, const TablePlan& table, bool try_convert) {
  std::vector<const ColumnPlan*> scanned;
  for (const auto& column : table.columns) {
    if (!column.Added()) scanned.push_back(&column);
  }
  TableData data;
  if (scanned.empty()) return data;
  try {
    const std::vector<DataFacts> found = facts.ScanTable(table.name, scanned, try_convert);
    for (std::size_t i = 0; i < found.size(); ++i) data.columns.emplace(scanned[i], found[i]);
  } catch (const Failure& failure) {
    if (!RefusedByTheServer(failure)) throw;
    data.unread = failure;
  }
  return data;
}

}  // namespace

int RiskReport::Count(Grade grade) const {
  return static_cast<int>(std::count_if(items.begin(), items.end(), [grade](const RiskItem& i) { return i.grade == grade; }));
}

bool RiskReport::Blocks() const { return Count(Grade::kWillFail) > 0 || Count(Grade::kDataLoss) > 0; }

std::string RiskReport::Summary() const {
  std::string summary = "Análise de riscos: " + std::to_string(items.size()) + " mudanças";
  for (const Grade grade : kGrades) summary += "; " + std::string(GradeName(grade)) + ": " + std::to_string(Count(grade));
  return summary;
}

RiskAnalysis::RiskAnalysis(RunFiles files, std::string server, std::string database, bool analyse_data,
                           ConnectionOpener open_connection, RunProgress* progress)
    : files_(std::move(files)),
      server_(std::move(server)),
      database_(std::move(database)),
      analyse_data_(analyse_data),
      open_connection_(std::move(open_connection)),
      progress_(progress) {}

void RiskAnalysis::TableCompared(const TablePlan& table) {
  if (table.Changed()) changed_.push_back(table);
}

void RiskAnalysis::RunCompleted(const RunSummary&) {
  report_ = RiskReport{};
  report_.data_analysed = analyse_data_;
  try {
    Analyse();
  } catch (const Failure& failure) {
    report_.failure = failure;
  } catch (const std::exception& error) {
    report_.failure = Failure(-1, error.what());
  }
  Write();
}

void RiskAnalysis::RunInterrupted(const Failure& failure) {
  report_ = RiskReport{};
  report_.failure = Failure(failure.Number(), "a comparação foi interrompida (" + failure.Description() + ")");
  Write();
}

void RiskAnalysis::Analyse() {
  if (changed_.empty()) return;
  const auto connection = open_connection_();
  RiskFacts facts(*connection, AskDatabaseFacts(*connection));
  const bool try_convert = analyse_data_ && facts.HasTryConvert();
  // The catalog's facts of every altered column and growing table, in a few statements.
  const auto dependents =
      AskInChunks(AlteredColumns(changed_), [&](const std::vector<ColumnName>& chunk) { return facts.OfColumns(chunk); });
  const auto row_counts =
      AskInChunks(GrowingTables(changed_), [&](const std::vector<std::string>& chunk) { return facts.RowCounts(chunk); });
  const auto count = static_cast<std::int64_t>(changed_.size());
  for (std::int64_t index = 1; const auto& table : changed_) {
    if (progress_) progress_->AnalysisTableStarted(index++, count, table.name);
    if (table.missing) {
      report_.items.push_back(GradeCreatedTable(table));
      continue;
    }
    // The data: one scan of the table for all its altered columns.
    const TableData data = analyse_data_ ? ScanData(facts, table, try_convert) : TableData{};
    for (const auto& column : table.columns) {
      if (column.Added()) {
        report_.items.push_back(GradeAddedColumn(table, column, row_counts.at(table.name)));
        continue;
      }
      report_.items.push_back(
          GradeAlteredColumn(table, column, dependents.at({table.name, column.row.Column}), data.Of(column)));
      if (data.unread && NeedsData(column, try_convert)) {
        report_.items.back().reasons.push_back("os dados da tabela não puderam ser lidos (Erro " +
                                               std::to_string(data.unread->Number()) + ": " +
                                               data.unread->Description() + ")");
      }
    }
  }
}

void RiskAnalysis::Write() const {
  try {
    text::LineWriter file(files_.analysis);
    file.WriteRecord({"Análise de riscos do script " + files_.script,
                      "Banco de dados " + database_ + " no servidor " + server_ + "; dados analisados: " +
                          (report_.data_analysed ? "sim" : "não (marque \"Analisar dados\" ou use --analyse-data)"),
                      report_.Summary()});
    if (report_.failure) {
      file.WriteRecord({"A análise não pôde ser concluída. Erro " + std::to_string(report_.failure->Number()) + ": " +
                        report_.failure->Description()});
    } else if (report_.items.empty()) {
      file.WriteRecord({"O script não tem instruções: nada a analisar."});
    }
    file.WriteRecord({""});
    for (const auto& item : report_.items) file.WriteRecord({Line(item)});
    file.Close();
  } catch (const Failure&) {
    // The analysis is an aid: a file that cannot be written leaves the run's result alone.
  }
}

}  // namespace vormeta::analysis
