#pragma once

#include <memory>
#include <string>

#include "cancellation.h"
#include "catalog.h"
#include "odbc_client.h"

namespace vormeta {

// The catalog of one database over an ODBC connection. Each lookup is
// prepared once and run with its names bound as parameters; every wait is
// bounded by the limits, and a cancellation stops the lookup in progress.
class OdbcCatalog : public Catalog {
 public:
  OdbcCatalog(const std::string& connection_string, const WaitLimits& limits, const Cancellation* cancellation);

  CatalogColumns ColumnCatalogQuery(const std::string& table) override;
  std::optional<DefaultConstraint> DefaultConstraintQuery(const std::string& table,
                                                          const std::string& column) override;
  std::optional<Field> DefaultObjectQuery(const std::string& table, const std::string& column) override;
  void Close() override;

 private:
  struct Statements {
    odbc::Statement columns;
    odbc::Statement default_constraint;
    odbc::Statement default_object;
  };

  Statements& Prepared();

  odbc::Connection connection_;
  // Freed before the connection closes.
  std::optional<Statements> statements_;
};

}  // namespace vormeta
