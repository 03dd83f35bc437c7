#pragma once

#include <initializer_list>
#include <memory>
#include <string>

#include "cancellation.h"
#include "catalog.h"
#include "odbc_client.h"
#include "secret.h"

namespace vormeta {

// The catalog of one database over an ODBC connection. Each lookup is one
// statement for all the names it is given, bound as parameters, through the
// compatibility views that every server from SQL Server 2000 on has; every
// wait is bounded by the limits, and a cancellation stops the lookup in
// progress.
class OdbcCatalog : public Catalog {
 public:
  // Connects and asks what the run needs of the server and the database.
  OdbcCatalog(const Secret& connection_string, const WaitLimits& limits, const Cancellation* cancellation);
  ~OdbcCatalog() override;

  const DatabaseFacts& Facts() const override { return facts_; }
  std::vector<CatalogTable> Columns(const std::vector<TableName>& tables) override;
  bool AsksAhead() const override { return true; }
  void AskAhead(const std::vector<TableName>& tables) override;
  std::vector<TableName> UserTables() override;
  void Close() override;
  odbc::Connection& Connection() { return connection_; }

 private:
  class ColumnLookup;

  odbc::Connection connection_;
  DatabaseFacts facts_;
  std::unique_ptr<ColumnLookup> asked_;  // the lookup sent ahead, not yet collected
};

// The server's version, the database's collation and level, as one statement asks them.
DatabaseFacts AskDatabaseFacts(odbc::Connection& connection);

// count rows, each its place k (from 1) and one bound parameter per column
// name: "SELECT 1 AS k, ? AS a, ? AS b UNION ALL SELECT 2, ?, ? ...".
std::string ParameterSelect(std::size_t count, std::initializer_list<const char*> columns);

// A derived table p of count rows, each its place k (from 1) and one bound
// parameter per column name: "(SELECT 1 AS k, ? AS a, ? AS b UNION ALL
// SELECT 2, ?, ? ...) p". No VALUES rows: SQL Server 2000 has none.
std::string ParameterRows(std::size_t count, std::initializer_list<const char*> columns);

// The place (from 0) that a row's k names, checked against count.
std::size_t PlaceOf(const odbc::Value& k, std::size_t count);
std::size_t PlaceOf(std::optional<std::int64_t> k, std::size_t count);

// The column lookup's statement for count tables, as the database's server
// and collation take it, exposed for its tests: it names its rows by the
// place k (from 1) of the table they answer.
std::string ColumnCatalogStatement(std::size_t count, const DatabaseFacts& facts);

}  // namespace vormeta
