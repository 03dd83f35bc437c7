/*
 * Grades a run's changed tables as the run reports them, and writes the analysis file once the run
 * ends. TableCompared holds changed tables in script order: plans of existing tables, and already
 * graded creations of new ones. Once HoldsTooMuch is true, GradeHeld asks the catalog through
 * RiskFacts for dependents, row counts and, when asked, data scans. It grades each column, and
 * Keep counts the grade in report_ and appends a line to a scratch file. RunStarted must come
 * first, since it resets the state and opens the scratch file that Keep writes to. RunCompleted
 * grades what is left and Write builds the file; RunInterrupted drops everything and writes only
 * the failure.
 */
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

// The order in which Summary lists the grades.
constexpr Grade kGrades[] = {Grade::kSafe, Grade::kWarning, Grade::kDataLoss, Grade::kWillFail};

std::string Joined(const std::vector<std::string>& parts, const char* separator) {
  std::string joined;
  // A separator goes in only once something has been joined, so {"a", "b"} gives "a; b", and empty
  // leading parts add no separator.
  for (const auto& part : parts) joined += (joined.empty() ? "" : separator) + part;
  return joined;
}

std::string Line(const RiskItem& item) {
  // An item with no column, such as a created table, is placed by its table alone.
  const std::string where = item.column.empty() ? item.table : item.table + "." + item.column;
  return "[" + std::string(GradeName(item.grade)) + "] " + where + ": " + item.statement + " -- " +
         Joined(item.reasons, "; ");
}

// A line of the file: Windows-1252 ended by CR LF, each one record, a name's
// control characters escaped so that none forges a line of its own.
std::string FileLine(const std::string& line) { return text::EncodeWindows1252(text::EscapeControls(line)) + "\r\n"; }

// Asks for every name once, most at a time; the answers keyed by name.
template <class Name, class Fetch>
auto AskInChunks(const std::set<Name>& names, std::size_t most, Fetch&& fetch) {
  using Answer = typename decltype(fetch(std::vector<Name>{}))::value_type;
  // fetch must answer a chunk with one value for each name, in the chunk's order; at() throws if
  // it returns fewer. With 5 names and most 2, fetch runs for 2, 2 and 1 names. If most is 0, the
  // size test never matches and every name goes in a single fetch at the end.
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
  // The last, partial chunk.
  if (!chunk.empty()) ask();
  return answers;
}

// At most this much is held before it is graded: the columns of one request
// for their dependents, the tables of one request for their rows.
constexpr std::size_t kMostHeldColumns = RiskFacts::kMostColumns;
constexpr std::size_t kMostHeldTables = Catalog::kMostNames;
// 8 MiB of held creation statements.
constexpr std::size_t kMostHeldBytes = std::size_t{8} << 20;

// The altered columns, and the tables that get new columns.
std::set<ColumnName> AlteredColumns(const std::vector<const TablePlan*>& tables) {
  // Columns the plan adds are left out: GradeAddedColumn takes their table's row count instead of
  // the column's dependents.
  std::set<ColumnName> altered;
  for (const TablePlan* table : tables) {
    for (const auto& column : table->columns) {
      if (!column.Added()) altered.insert({table->name, column.row.Column});
    }
  }
  return altered;
}

std::set<TableName> GrowingTables(const std::vector<const TablePlan*>& tables) {
  // The set keeps a table with several added columns once.
  std::set<TableName> growing;
  for (const TablePlan* table : tables) {
    for (const auto& column : table->columns) {
      if (column.Added()) growing.insert(table->name);
    }
  }
  return growing;
}

// The SELECTs of every changed table whose changes depend on its data; the
// first table is at first_position among the tables graded.
std::vector<TableScan> Scans(const std::vector<const TablePlan*>& tables, std::int64_t first_position,
                             bool try_convert) {
  std::vector<TableScan> scans;
  // position advances for every table, with queries or not, so each scan keeps its table's place
  // among the plans.
  for (std::int64_t position = first_position; const TablePlan* table : tables) {
    std::vector<const ColumnPlan*> altered;
    for (const auto& column : table->columns) {
      if (!column.Added()) altered.push_back(&column);
    }
    auto queries = ScanQueries(table->name, altered, try_convert);
    // The row count stays unknown here; GradePlans fills it from the row counts.
    if (!queries.empty()) scans.push_back({table->name, std::move(queries), std::nullopt, position});
    ++position;
  }
  return scans;
}

std::optional<DataFacts> DataOf(const ScanResults& data, const ColumnPlan& column) {
  // Keyed by the ColumnPlan's address, so this must be the same object that ScanQueries was given.
  const auto found = data.columns.find(&column);
  return found == data.columns.end() ? std::nullopt : std::optional<DataFacts>(found->second);
}

}  // namespace

std::int64_t RiskReport::Changes() const {
  std::int64_t changes = 0;
  for (const std::int64_t count : graded) changes += count;
  return changes;
}

// Warnings alone do not block.
bool RiskReport::Blocks() const { return Count(Grade::kWillFail) > 0 || Count(Grade::kDataLoss) > 0; }

std::string RiskReport::Summary() const {
  std::string summary = "Análise de riscos: " + std::to_string(Changes()) + " mudanças";
  for (const Grade grade : kGrades)
    summary += "; " + std::string(GradeName(grade)) + ": " + std::to_string(Count(grade));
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

void RiskAnalysis::RunStarted() {
  text::RemoveEarlierFile(files_.analysis);
  report_ = RiskReport{};
  report_.data_analysed = analyse_data_;
  // Clearing everything lets the same observer serve another run.
  held_.clear();
  held_columns_ = held_bytes_ = 0;
  changed_tables_ = 0;
  lines_ = std::make_unique<text::ScratchFile>(files_.analysis);
}

void RiskAnalysis::TableCompared(const TablePlan& table) {
  // After a failure nothing more is held or graded, and the run goes on.
  if (!table.Changed() || report_.failure) return;
  ++changed_tables_;
  if (!table.missing) {
    held_.emplace_back(table);
    held_columns_ += table.columns.size();
  } else if (!table.steps.empty()) {
    // A new table needs nothing of the catalog: it is graded at once.
    RiskItem created = GradeCreatedTable(table);
    // With nothing held, the creation goes straight to the file and still stays in script order;
    // otherwise it waits behind the held plans.
    if (held_.empty()) {
      Keep(created);
    } else {
      // Only creations add bytes; plans count by their columns.
      held_bytes_ += created.statement.size();
      held_.emplace_back(std::move(created));
    }
  }
  // Graded during the run with no progress, which is only reported once the files are written.
  if (HoldsTooMuch()) GradeHeld(nullptr);
}

bool RiskAnalysis::HoldsTooMuch() const {
  return held_columns_ >= kMostHeldColumns || held_.size() >= kMostHeldTables || held_bytes_ >= kMostHeldBytes;
}

void RiskAnalysis::RunCompleted(const RunSummary&) {
  // A failure earlier has already left nothing held.
  if (!report_.failure) GradeHeld(progress_);
  Write();
}

void RiskAnalysis::RunInterrupted(const Failure& failure) {
  held_.clear();
  // The scratch lines are dropped; Write copies none while failure is set.
  lines_.reset();
  report_ = RiskReport{};
  report_.failure = Failure(failure.Number(), "a comparação foi interrompida (" + failure.Description() + ")");
  Write();
}

void RiskAnalysis::GradeHeld(RunProgress* progress) {
  // The held tables' places among all changed ones: with 10 changed tables and 3 held, the first
  // is at 8.
  const auto first_position = changed_tables_ - static_cast<std::int64_t>(held_.size()) + 1;
  std::vector<const TablePlan*> plans;
  for (const Held& held : held_) {
    if (const auto* plan = std::get_if<TablePlan>(&held)) plans.push_back(plan);
  }
  try {
    GradePlans(plans, first_position, progress);
  } catch (const Failure& failure) {
    report_.failure = failure;
  } catch (const std::exception& error) {
    // Any other exception becomes a failure numbered -1.
    report_.failure = Failure(-1, error.what());
  }
  if (report_.failure) {
    // The counts go and the scratch file is opened anew and empty, so no line graded before the
    // failure is written.
    report_.graded = {};
    lines_ = std::make_unique<text::ScratchFile>(files_.analysis);
  }
  // Cleared whether or not grading succeeded.
  held_.clear();
  held_columns_ = held_bytes_ = 0;
}

void RiskAnalysis::GradePlans(const std::vector<const TablePlan*>& plans, std::int64_t first_position,
                              RunProgress* progress) {
  std::set<ColumnName> altered = AlteredColumns(plans);
  std::set<TableName> counted = GrowingTables(plans);
  std::map<ColumnName, ColumnFacts> dependents;
  std::map<TableName, std::optional<std::int64_t>> row_counts;
  std::vector<TableScan> scans;
  ScanResults data;
  bool try_convert = false;
  const auto count = changed_tables_;
  // When only creations are held, the catalog is not opened at all.
  if (!plans.empty()) {
    OdbcCatalog& catalog = open_catalog_();
    RiskFacts facts(catalog.Connection(), catalog.Facts());
    // TRY_CONVERT checks are used only when data are analysed and the server supports them.
    try_convert = analyse_data_ && facts.HasTryConvert();
    // The catalog's facts of every altered column, and the rows of the tables
    // that grow or are read, in a few statements.
    dependents = AskInChunks(altered, RiskFacts::kMostColumns,
                             [&](const std::vector<ColumnName>& chunk) { return facts.OfColumns(chunk); });
    if (analyse_data_) scans = Scans(plans, first_position, try_convert);
    // Scanned tables also need row counts, which size the scan requests.
    for (const auto& scan : scans) counted.insert(scan.table);
    row_counts = AskInChunks(counted, Catalog::kMostNames,
                             [&](const std::vector<TableName>& chunk) { return facts.RowCounts(chunk); });
    for (auto& scan : scans) scan.rows = row_counts.at(scan.table);
    // A request reads many tables: the window names the first of them.
    data = facts.Scan(scans, try_convert, [&](const TableScan& first) {
      if (progress) progress->AnalysisTableStarted(first.position, count, first.table.Display());
    });
  }
  for (std::int64_t position = first_position; const Held& held : held_) {
    // Without scans, progress names each held table as it is graded.
    if (progress && scans.empty()) {
      const std::string& name = std::holds_alternative<RiskItem>(held) ? std::get<RiskItem>(held).table
                                                                       : std::get<TablePlan>(held).name.Display();
      progress->AnalysisTableStarted(position, count, name);
    }
    // Incremented before the continue, so created items also take a place.
    ++position;
    if (const auto* created = std::get_if<RiskItem>(&held)) {
      Keep(*created);
      continue;
    }
    const TablePlan& table = std::get<TablePlan>(held);
    // A table whose scan the server refused.
    const auto unread = data.unread.find(table.name);
    for (const auto& column : table.columns) {
      if (column.Added()) {
        Keep(GradeAddedColumn(table, column, row_counts.at(table.name)));
        continue;
      }
      RiskItem item =
          GradeAlteredColumn(table, column, dependents.at({table.name, column.row.Column}), DataOf(data, column));
      // The reason goes only to columns whose grade needed data.
      if (unread != data.unread.end() && NeedsData(column, try_convert)) {
        item.reasons.push_back("os dados da tabela não puderam ser lidos (Erro " +
                               std::to_string(unread->second.Number()) + ": " + unread->second.Description() + ")");
      }
      Keep(item);
    }
  }
}

void RiskAnalysis::Keep(const RiskItem& item) {
  report_.Add(item.grade);
  // lines_ exists from RunStarted on, unless RunInterrupted has reset it.
  lines_->Write(FileLine(Line(item)));
}

void RiskAnalysis::Write() {
  std::string text;
  const auto add = [&text](const std::string& line) { text += FileLine(line); };
  try {
    // The text is written aside and put in place only by Commit, so a failure half way leaves no
    // partial file.
    text::FileAside file(files_.analysis);
    add("Análise de riscos do script " + files_.script);
    add("Banco de dados " + database_ + " no servidor " + server_ + "; dados analisados: " +
        (report_.data_analysed ? "sim" : "não (marque \"Analisar dados\" ou use --analyse-data)"));
    add(report_.Summary());
    if (report_.failure) {
      add("A análise não pôde ser concluída. Erro " + std::to_string(report_.failure->Number()) + ": " +
          report_.failure->Description());
    } else if (report_.Changes() == 0) {
      add("O script não tem instruções: nada a analisar.");
    }
    add("");
    file.Write(text);
    // lines_ is null after RunInterrupted.
    if (!report_.failure && lines_) lines_->CopyInto(file);
    file.Commit();
  } catch (const Failure& failure) {
    // The message ends with what RemoveEarlierFile reports of the earlier run's file.
    report_.file_failure =
        Failure(failure.Number(), "A análise de riscos não pôde ser gravada (" + failure.Description() + "); " +
                                      text::RemoveEarlierFile(files_.analysis) + ".");
  }
}

}  // namespace vormeta::analysis
