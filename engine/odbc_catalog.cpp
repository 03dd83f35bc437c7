#include "odbc_catalog.h"

#include "failure.h"

namespace vormeta {
namespace {

constexpr const char* kColumnCatalogQuery =
    "SELECT UPPER(o.name) AS Tabela, UPPER(c.name) AS Coluna, UPPER(t.name) AS Tipo, c.prec AS Precisao, "
    "c.scale AS Escala, CASE c.isnullable WHEN 1 THEN 'NULL' WHEN 0 THEN 'NOT NULL' END AS Nulo "
    "FROM SYSOBJECTS o JOIN SYSCOLUMNS c ON c.id = o.id JOIN systypes t ON t.xtype = c.xtype "
    "WHERE o.xtype = 'U' AND o.name = ? ORDER BY o.name, c.name";

constexpr const char* kDefaultConstraintQuery =
    "SELECT UPPER(d.name) AS Constr, m.text AS Dfault "
    "FROM sysobjects o JOIN SYSCOLUMNS c ON c.id = o.id JOIN sysobjects d ON d.id = c.cdefault "
    "JOIN syscomments m ON m.id = c.cdefault "
    "WHERE o.xtype = 'U' AND o.name = ? AND c.name = ? AND d.xtype = 'D' AND d.parent_obj > 0";

constexpr const char* kDefaultObjectQuery =
    "SELECT UPPER(d.name) AS Dfault "
    "FROM sysobjects o JOIN SYSCOLUMNS c ON c.id = o.id JOIN sysobjects d ON d.id = c.cdefault "
    "WHERE o.xtype = 'U' AND o.name = ? AND c.name = ? AND d.xtype = 'D'";

}  // namespace

OdbcCatalog::OdbcCatalog(const std::string& connection_string, const WaitLimits& limits,
                         const Cancellation* cancellation)
    : connection_(connection_string, limits, cancellation),
      statements_(Statements{connection_.Prepare(kColumnCatalogQuery), connection_.Prepare(kDefaultConstraintQuery),
                             connection_.Prepare(kDefaultObjectQuery)}) {}

OdbcCatalog::Statements& OdbcCatalog::Prepared() {
  if (!statements_) throw Failure(failure_number::kNotConnected, "A conexão com o banco de dados já foi fechada.");
  return *statements_;
}

CatalogColumns OdbcCatalog::ColumnCatalogQuery(const std::string& table) {
  const odbc::ResultSet result = Prepared().columns.Execute({table});
  const std::size_t tabela = result.ColumnIndex("Tabela"), coluna = result.ColumnIndex("Coluna"),
                    tipo = result.ColumnIndex("Tipo"), precisao = result.ColumnIndex("Precisao"),
                    escala = result.ColumnIndex("Escala"), nulo = result.ColumnIndex("Nulo");
  CatalogColumns columns;
  columns.reserve(result.rows.size());
  for (const auto& row : result.rows) {
    columns.push_back({row[tabela], row[coluna], row[tipo], row[precisao], row[escala], row[nulo]});
  }
  return columns;
}

std::optional<DefaultConstraint> OdbcCatalog::DefaultConstraintQuery(const std::string& table,
                                                                     const std::string& column) {
  const odbc::ResultSet result = Prepared().default_constraint.Execute({table, column});
  if (result.Empty()) return std::nullopt;
  return DefaultConstraint{result.Field(0, "Constr"), result.Field(0, "Dfault")};
}

std::optional<Field> OdbcCatalog::DefaultObjectQuery(const std::string& table, const std::string& column) {
  const odbc::ResultSet result = Prepared().default_object.Execute({table, column});
  if (result.Empty()) return std::nullopt;
  return result.Field(0, "Dfault");
}

void OdbcCatalog::Close() {
  statements_.reset();
  connection_.Close();
}

}  // namespace vormeta
