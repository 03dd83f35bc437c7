#include "risk_analysis.h"

#include <algorithm>
#include <map>
#include <set>

#include "catalog.h"
#include "odbc_catalog.h"
#include "risk_facts.h"
#include "text_codec.h"
#include "text_file.h"

namespace vormeta::analysis {
namespace {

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

// Asks for every name once, most at a time; the answers keyed by name.
template <class Name, class Fetch>
auto AskInChunks(const std::set<Name>& names, std::size_t most, Fetch&& fetch) {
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
    if (chunk.size() == most) ask();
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

std::set<TableName> GrowingTables(const std::vector<TablePlan>& tables) {
  std::set<TableName> growing;
  for (const auto& table : tables) {
    for (const auto& column : table.columns) {
      if (column.Added()) growing.insert(table.name);
    }
  }
  return growing;
}

// The SELECTs of every changed table whose changes depend on its data.
std::vector<TableScan> Scans(const std::vector<TablePlan>& tables, bool try_convert) {
  std::vector<TableScan> scans;
  for (const auto& table : tables) {
    std::vector<const ColumnPlan*> altered;
    for (const auto& column : table.columns) {
      if (!column.Added()) altered.push_back(&column);
    }
    auto queries = ScanQueries(table.name, altered, try_convert);
    const auto position = static_cast<std::int64_t>(&table - tables.data()) + 1;
    if (!queries.empty()) scans.push_back({table.name, std::move(queries), std::nullopt, position});
  }
  return scans;
}

std::optional<DataFacts> DataOf(const ScanResults& data, const ColumnPlan& column) {
  const auto found = data.columns.find(&column);
  return found == data.columns.end() ? std::nullopt : std::optional<DataFacts>(found->second);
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
                           CatalogAccess open_catalog, RunProgress* progress)
    : files_(std::move(files)),
      server_(std::move(server)),
      database_(std::move(database)),
      analyse_data_(analyse_data),
      open_catalog_(std::move(open_catalog)),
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
  OdbcCatalog& catalog = open_catalog_();
  RiskFacts facts(catalog.Connection(), catalog.Facts());
  const bool try_convert = analyse_data_ && facts.HasTryConvert();
  // The catalog's facts of every altered column, and the rows of the tables
  // that grow or are read, in a few statements.
  const auto dependents = AskInChunks(AlteredColumns(changed_), RiskFacts::kMostColumns,
                                      [&](const std::vector<ColumnName>& chunk) { return facts.OfColumns(chunk); });
  std::vector<TableScan> scans = analyse_data_ ? Scans(changed_, try_convert) : std::vector<TableScan>{};
  std::set<TableName> counted = GrowingTables(changed_);
  for (const auto& scan : scans) counted.insert(scan.table);
  const auto row_counts = AskInChunks(counted, Catalog::kMostNames,
                                      [&](const std::vector<TableName>& chunk) { return facts.RowCounts(chunk); });
  for (auto& scan : scans) scan.rows = row_counts.at(scan.table);
  const auto count = static_cast<std::int64_t>(changed_.size());
  // A request reads many tables: the window names the first of them.
  const ScanResults data = facts.Scan(scans, try_convert, [&](const TableScan& first) {
    if (progress_) progress_->AnalysisTableStarted(first.position, count, first.table.Display());
  });

  for (std::int64_t index = 1; const auto& table : changed_) {
    if (progress_ && scans.empty()) progress_->AnalysisTableStarted(index, count, table.name.Display());
    ++index;
    if (table.missing) {
      if (!table.steps.empty()) report_.items.push_back(GradeCreatedTable(table));
      continue;
    }
    const auto unread = data.unread.find(table.name);
    for (const auto& column : table.columns) {
      if (column.Added()) {
        report_.items.push_back(GradeAddedColumn(table, column, row_counts.at(table.name)));
        continue;
      }
      report_.items.push_back(
          GradeAlteredColumn(table, column, dependents.at({table.name, column.row.Column}), DataOf(data, column)));
      if (unread != data.unread.end() && NeedsData(column, try_convert)) {
        report_.items.back().reasons.push_back("os dados da tabela não puderam ser lidos (Erro " +
                                               std::to_string(unread->second.Number()) + ": " +
                                               unread->second.Description() + ")");
      }
    }
  }
}

void RiskAnalysis::RunStarted() { text::RemoveEarlierFile(files_.analysis); }

void RiskAnalysis::Write() {
  constexpr std::size_t kWriteEvery = std::size_t{1} << 16;  // the lines go to the file a buffer at a time
  // Lines of Windows-1252 ended by CR LF, each one record: a name's control
  // characters escaped so that none forges a line of its own.
  std::string text;
  const auto add = [&text](const std::string& line) {
    text += text::EncodeWindows1252(text::EscapeControls(line));
    text += "\r\n";
  };
  try {
    text::FileAside file(files_.analysis);
    add("Análise de riscos do script " + files_.script);
    add("Banco de dados " + database_ + " no servidor " + server_ + "; dados analisados: " +
        (report_.data_analysed ? "sim" : "não (marque \"Analisar dados\" ou use --analyse-data)"));
    add(report_.Summary());
    if (report_.failure) {
      add("A análise não pôde ser concluída. Erro " + std::to_string(report_.failure->Number()) + ": " +
          report_.failure->Description());
    } else if (report_.items.empty()) {
      add("O script não tem instruções: nada a analisar.");
    }
    add("");
    for (const auto& item : report_.items) {
      add(Line(item));
      if (text.size() >= kWriteEvery) {
        file.Write(text);
        text.clear();
      }
    }
    file.Write(text);
    file.Commit();
  } catch (const Failure& failure) {
    report_.file_failure =
        Failure(failure.Number(), "A análise de riscos não pôde ser gravada (" + failure.Description() + "); " +
                                      text::RemoveEarlierFile(files_.analysis) + ".");
  }
}

}  // namespace vormeta::analysis
