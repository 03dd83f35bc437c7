#pragma once

#include <memory>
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

// The three catalog lookups of a run.
class Catalog {
 public:
  virtual ~Catalog() = default;
  virtual CatalogColumns ColumnCatalogQuery(const std::string& table) = 0;
  // A column's default constraint (a default object with a parent table).
  virtual std::optional<DefaultConstraint> DefaultConstraintQuery(const std::string& table,
                                                                  const std::string& column) = 0;
  // The name of any default object bound to the column.
  virtual std::optional<Field> DefaultObjectQuery(const std::string& table, const std::string& column) = 0;
  // Releases the connection; a failure to do so is reported.
  virtual void Close() = 0;
};

}  // namespace vormeta
