#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "table_plan.h"

// What each change of the update script will do to the data, and whether SQL
// Server will refuse it: a grade and its reasons, from the facts the catalog
// and (when asked) the data give. Pure: the facts are fetched elsewhere.
namespace vormeta::analysis {

enum class Grade { kSafe, kWarning, kDataLoss, kWillFail };

// "seguro", "atenção", "perda de dados", "falhará".
const char* GradeName(Grade grade);

// An object that depends on a column and may make SQL Server refuse to alter it.
struct Dependent {
  enum class Kind { kPrimaryKey, kUniqueConstraint, kIndex, kStatistics, kForeignKey, kCheck, kComputed, kSchemaBound };
  Kind kind;
  std::string name;
  std::string detail;  // a foreign key's tables, a schema-bound object's kind
};

// What the catalog says of a column the script alters.
struct ColumnFacts {
  std::vector<Dependent> dependents;
  bool computed = false;  // the column is itself computed
};

// What a scan of the table's data found for a column; a count that was not
// taken is missing.
struct DataFacts {
  std::int64_t rows = 0;
  std::optional<std::int64_t> nulls;
  std::optional<std::int64_t> too_long;      // values longer than the new length
  std::optional<std::int64_t> longest;       // the longest value's length
  std::optional<std::int64_t> overflowing;   // numbers too large for the new precision
  std::optional<std::int64_t> rounded;       // numbers that lose decimal places
  std::optional<std::string> largest;        // the largest number, as the server wrote it
  std::optional<std::int64_t> unconvertible; // values that do not convert to the new type
  bool conversion_checked = false;           // the server had TRY_CONVERT
};

// One change of the script, graded.
struct RiskItem {
  std::string table;
  std::string column;  // empty for a whole table
  std::string statement;
  Grade grade = Grade::kSafe;
  std::vector<std::string> reasons;
};

// A table the script creates.
RiskItem GradeCreatedTable(const TablePlan& table);

// A column the script adds: rows is the table's row count as the catalog
// (or, with the data, a count) gives it.
RiskItem GradeAddedColumn(const TablePlan& table, const ColumnPlan& column, std::optional<std::int64_t> rows);

// A column the script alters; data is present when the data were scanned.
RiskItem GradeAlteredColumn(const TablePlan& table, const ColumnPlan& column, const ColumnFacts& facts,
                            const std::optional<DataFacts>& data);

// The size change loses no value whatever the data: a length that grows, a
// precision and scale that keep room for every value. No scan is needed then.
bool SizeKeepsEveryValue(const ColumnPlan& column);

// True when a definition's text (a CHECK, a computed column) names the
// column, as a bare or a bracketed identifier, in any letter case.
bool MentionsColumn(const std::string& definition, const std::string& column);

}  // namespace vormeta::analysis
