#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog.h"
#include "odbc_client.h"
#include "risk_grading.h"
#include "table_plan.h"

namespace vormeta::analysis {

// A column of a table, as the dictionary names it.
struct ColumnName {
  TableName table;
  std::string column;
  auto operator<=>(const ColumnName&) const = default;
};

// What the grading needs, asked over one connection: the catalog in a few
// statements for many columns at once (the sys catalog from SQL Server 2005
// on, which alone records user statistics and every dependency; the
// compatibility views on SQL Server 2000), the data in one scan a table.
// Names travel as bound parameters or quoted identifiers.
class RiskFacts {
 public:
  RiskFacts(odbc::Connection& connection, const DatabaseFacts& database);

  // The server and the database take TRY_CONVERT: SQL Server 2012 on, and a
  // database at compatibility level 110 or more.
  bool HasTryConvert() const;
  // The most columns one statement asks about: three parameters each.
  static constexpr std::size_t kMostColumns = 600;

  // The objects that depend on each column (at most kMostColumns).
  std::vector<ColumnFacts> OfColumns(const std::vector<ColumnName>& columns);
  // Each table's row count, as the catalog keeps it; nothing for an unknown table.
  std::vector<std::optional<std::int64_t>> RowCounts(const std::vector<TableName>& tables);
  // One scan of a table for the checks of the columns it alters, in their
  // order; try_convert says the server has TRY_CONVERT. Nothing, and no
  // scan, when no change depends on the data (lengths that only grow).
  std::vector<DataFacts> ScanTable(const TableName& table, const std::vector<const ColumnPlan*>& columns,
                                   bool try_convert);

 private:
  std::vector<ColumnFacts> OfColumnsFromSys(const std::vector<ColumnName>& columns);
  std::vector<ColumnFacts> OfColumnsFromCompatibilityViews(const std::vector<ColumnName>& columns);

  odbc::Connection& connection_;
  DatabaseFacts database_;
};

// The statement that asks the sys catalog for every object that depends on
// count columns, exposed for its tests.
std::string DependentsStatement(std::size_t count, int major_version);

// The change's grade depends on what a scan would count in the data.
bool NeedsData(const ColumnPlan& column, bool try_convert);

// The statement of a table's scan, exposed for its tests; empty when there is nothing to count.
std::string ScanStatement(const TableName& table, const std::vector<const ColumnPlan*>& columns,
                          bool try_convert);

}  // namespace vormeta::analysis
