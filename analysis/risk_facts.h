#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "catalog.h"
#include "failure.h"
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

// One SELECT of a table's data: the columns it counts for, and its text.
struct ScanQuery {
  std::vector<const ColumnPlan*> columns;
  std::string statement;
};

// The data a table's changes depend on: its SELECTs, and its rows as the
// catalog keeps them (unknown: nothing), which bound what one request reads.
struct TableScan {
  TableName table;
  std::vector<ScanQuery> queries;
  std::optional<std::int64_t> rows;
  std::int64_t position = 0;  // the table's place among those graded, from 1
};

// What the scans found: each scanned column's facts, and the tables whose
// data the server refused to read (a conversion it does not allow, a right
// the login lacks), with why.
struct ScanResults {
  std::map<const ColumnPlan*, DataFacts> columns;
  std::map<TableName, Failure> unread;
};

// What the grading needs, asked over the run's connection: the catalog in a
// few statements for many columns at once (the sys catalog from SQL Server
// 2005 on, which alone records user statistics and every dependency; the
// compatibility views on SQL Server 2000), the data in as few requests as
// SQL Server's limits and the tables' sizes allow. Names travel as bound
// parameters or quoted identifiers.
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
  // Every scan, many tables' SELECTs to a request: as many as keep a request
  // under kMostScansPerRequest statements, kMostRequestBytes of text and
  // kMostRowsPerRequest rows, a table's SELECTs always together. A request
  // the server refuses is sent again one table at a time, so that a table it
  // will not read costs its own data only; try_convert says the server has
  // TRY_CONVERT. progress, when given, hears of each table as its request goes.
  ScanResults Scan(const std::vector<TableScan>& scans, bool try_convert,
                   const std::function<void(const TableScan& first)>& on_request = {});

  static constexpr std::size_t kMostScansPerRequest = 100;
  static constexpr std::size_t kMostRequestBytes = 1 << 20;
  static constexpr std::int64_t kMostRowsPerRequest = 1'000'000;

 private:
  std::vector<ColumnFacts> OfColumnsFromSys(const std::vector<ColumnName>& columns);
  std::vector<ColumnFacts> OfColumnsFromCompatibilityViews(const std::vector<ColumnName>& columns);
  // The scans of one request, read back into results.
  void ScanRequest(const std::vector<const TableScan*>& scans, bool try_convert, ScanResults& results);

  odbc::Connection& connection_;
  DatabaseFacts database_;
};

// The statement that asks the sys catalog for every object that depends on
// count columns, exposed for its tests.
std::string DependentsStatement(std::size_t count, int major_version);

// The change's grade depends on what a scan would count in the data.
bool NeedsData(const ColumnPlan& column, bool try_convert);

// The SELECTs that count in a table's data what its altered columns' changes
// depend on: a column's counts kept together, each SELECT within SQL
// Server's 4,096 select items; none when no change depends on the data
// (lengths that only grow).
std::vector<ScanQuery> ScanQueries(const TableName& table, const std::vector<const ColumnPlan*>& columns,
                                   bool try_convert);

}  // namespace vormeta::analysis
