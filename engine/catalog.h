#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vormeta {

// A catalog field: NULL is kept apart from empty text; numbers are their
// plain decimal text.
using Field = std::optional<std::string>;

// One row of the column catalog query.
struct CatalogColumn {
  Field Tabela;
  Field Coluna;
  Field Tipo;
  Field Precisao;
  Field Escala;
  Field Nulo;
};

// One table's columns as the catalog reports them, ordered by table name,
// then column name.
using CatalogColumns = std::vector<CatalogColumn>;

// First row of the default-constraint lookup.
struct DefaultConstraint {
  Field Constr;
  Field Dfault;
};

// A column of a table, as the dictionary names it.
struct ColumnName {
  std::string table;
  std::string column;
};

// What the two default lookups find for a column: the first row of each.
struct ColumnDefaults {
  std::optional<DefaultConstraint> constraint;  // a default object with a parent table
  std::optional<Field> object;                  // the name of any default object bound to it
};

// The catalog lookups of a run, each for many names at once, so that a run
// costs a few round trips however many tables it compares. The server
// matches the names, as it would one at a time.
class Catalog {
 public:
  // The most names one lookup is given: each is a bound parameter, and SQL
  // Server takes 2,100 of them in a statement.
  static constexpr std::size_t kMostNames = 1000;

  virtual ~Catalog() = default;
  // Each table's columns, in the order of the names.
  virtual std::vector<CatalogColumns> ColumnCatalogQuery(const std::vector<std::string>& tables) = 0;
  // Each column's defaults, in the order of the names.
  virtual std::vector<ColumnDefaults> DefaultQueries(const std::vector<ColumnName>& columns) = 0;
  // Releases the connection; a failure to do so is reported.
  virtual void Close() = 0;
};

}  // namespace vormeta
