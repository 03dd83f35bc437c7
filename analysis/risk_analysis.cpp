#include "risk_analysis.h"

#include <algorithm>
#include <map>

#include "catalog.h"
#include "comparison_run.h"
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

template <class Name, class Fetch, class Result>
void InChunks(const std::vector<Name>& names, Fetch&& fetch, std::vector<Result>& results) {
  for (std::size_t start = 0; start < names.size(); start += Catalog::kMostNames) {
    const auto end = names.begin() + static_cast<std::ptrdiff_t>(std::min(names.size(), start + Catalog::kMostNames));
    const auto found = fetch(std::vector<Name>(names.begin() + static_cast<std::ptrdiff_t>(start), end));
    results.insert(results.end(), found.begin(), found.end());
  }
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

std::string AnalysisPath(const std::string& install_dir) {
  const std::string log = LogPath(install_dir);
  return log.substr(0, log.size() - std::string("log_dicionario.txt").size()) + "analise_riscos.txt";
}

RiskAnalysis::RiskAnalysis(std::string install_dir, std::string server, std::string database, bool analyse_data,
                           ConnectionOpener open_connection)
    : install_dir_(std::move(install_dir)),
      server_(std::move(server)),
      database_(std::move(database)),
      analyse_data_(analyse_data),
      open_connection_(std::move(open_connection)) {}

void RiskAnalysis::TableCompared(const TableRecord& table) {
  if (table.missing || !table.columns.empty()) changed_.push_back(table);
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
  RiskFacts facts(*connection);
  const bool try_convert = analyse_data_ && facts.HasTryConvert();

  // The catalog's facts, for all the altered columns and the tables that get
  // new columns, in a few statements.
  std::vector<ColumnName> altered;
  std::vector<std::string> growing;
  for (const auto& table : changed_) {
    bool adds = false;
    for (const auto& column : table.columns) {
      if (column.change == ColumnRecord::Change::kAltered) altered.push_back({table.name, column.row.Column});
      adds = adds || column.change == ColumnRecord::Change::kAdded;
    }
    if (adds) growing.push_back(table.name);
  }
  std::vector<ColumnFacts> column_facts;
  InChunks(altered, [&](const std::vector<ColumnName>& chunk) { return facts.OfColumns(chunk); }, column_facts);
  std::vector<std::optional<std::int64_t>> row_counts;
  InChunks(growing, [&](const std::vector<std::string>& chunk) { return facts.RowCounts(chunk); }, row_counts);

  std::size_t next_altered = 0, next_growing = 0;
  for (const auto& table : changed_) {
    if (table.missing) {
      report_.items.push_back(GradeCreatedTable(table));
      continue;
    }
    // The data: one scan of the table for all its altered columns.
    std::vector<const ColumnRecord*> scanned;
    for (const auto& column : table.columns) {
      if (column.change == ColumnRecord::Change::kAltered) scanned.push_back(&column);
    }
    std::vector<DataFacts> data;
    std::optional<Failure> unread;
    if (analyse_data_ && !scanned.empty()) {
      try {
        data = facts.ScanTable(table.name, scanned, try_convert);
      } catch (const Failure& failure) {
        if (!RefusedByTheServer(failure)) throw;
        unread = failure;
      }
    }
    std::optional<std::int64_t> rows;
    const bool adds = std::any_of(table.columns.begin(), table.columns.end(),
                                  [](const ColumnRecord& c) { return c.change == ColumnRecord::Change::kAdded; });
    if (adds) rows = row_counts.at(next_growing++);
    std::size_t next_scanned = 0;
    for (const auto& column : table.columns) {
      if (column.change == ColumnRecord::Change::kAdded) {
        report_.items.push_back(GradeAddedColumn(table.name, column, rows));
        continue;
      }
      const std::optional<DataFacts> column_data =
          data.empty() ? std::nullopt : std::optional<DataFacts>(data.at(next_scanned));
      ++next_scanned;
      report_.items.push_back(GradeAlteredColumn(table.name, column, column_facts.at(next_altered++), column_data));
      if (unread && NeedsData(column, try_convert)) {
        report_.items.back().reasons.push_back("os dados da tabela não puderam ser lidos (Erro " +
                                               std::to_string(unread->Number()) + ": " + unread->Description() + ")");
      }
    }
  }
}

void RiskAnalysis::Write() const {
  try {
    text::LineWriter file(AnalysisPath(install_dir_));
    file.WriteRecord({"Análise de riscos do script " + ScriptPath(install_dir_),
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
