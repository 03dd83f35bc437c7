#include "odbc_catalog.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "failure.h"

namespace vormeta {
namespace {

std::string TableNames(std::size_t count) { return ParameterRows(count, {"nome"}); }
std::string ColumnNames(std::size_t count) { return ParameterRows(count, {"tabela", "coluna"}); }

void CheckCount(std::size_t count) {
  if (count > Catalog::kMostNames) {
    throw Failure(failure_number::kInvalidArgument, "Nomes demais numa consulta ao catálogo.");
  }
}

std::vector<std::string> Parameters(const std::vector<ColumnName>& columns) {
  std::vector<std::string> parameters;
  parameters.reserve(columns.size() * 2);
  for (const auto& c : columns) {
    parameters.push_back(c.table);
    parameters.push_back(c.column);
  }
  return parameters;
}

}  // namespace

std::string ParameterRows(std::size_t count, std::initializer_list<const char*> columns) {
  std::string first = "(SELECT 1 AS k", next;
  for (const char* column : columns) {
    first += std::string(", ? AS ") + column;
    next += ", ?";
  }
  std::string rows = first;
  rows.reserve(rows.size() + count * (next.size() + 24));
  for (std::size_t k = 2; k <= count; ++k) rows += " UNION ALL SELECT " + std::to_string(k) + next;
  return rows + ") p";
}

std::size_t PlaceOf(const odbc::Value& k, std::size_t count) {
  std::size_t place = 0;
  if (k) std::from_chars(k->data(), k->data() + k->size(), place);
  if (place < 1 || place > count) throw Failure(failure_number::kOutOfRange, "O catálogo respondeu fora de ordem.");
  return place - 1;
}

std::string ColumnCatalogStatement(std::size_t count) {
  return "SELECT p.k AS k, UPPER(o.name) AS Tabela, UPPER(c.name) AS Coluna, UPPER(t.name) AS Tipo, "
         "c.prec AS Precisao, c.scale AS Escala, "
         "CASE c.isnullable WHEN 1 THEN 'NULL' WHEN 0 THEN 'NOT NULL' END AS Nulo FROM " +
         TableNames(count) +
         " JOIN SYSOBJECTS o ON o.name = p.nome JOIN SYSCOLUMNS c ON c.id = o.id "
         "JOIN systypes t ON t.xtype = c.xtype WHERE o.xtype = 'U' ORDER BY p.k, o.name, c.name";
}

std::string DefaultConstraintStatement(std::size_t count) {
  return "SELECT p.k AS k, UPPER(d.name) AS Constr, m.text AS Dfault FROM " + ColumnNames(count) +
         " JOIN sysobjects o ON o.name = p.tabela JOIN SYSCOLUMNS c ON c.id = o.id AND c.name = p.coluna "
         "JOIN sysobjects d ON d.id = c.cdefault JOIN syscomments m ON m.id = c.cdefault "
         "WHERE o.xtype = 'U' AND d.xtype = 'D' AND d.parent_obj > 0 ORDER BY p.k";
}

std::string DefaultObjectStatement(std::size_t count) {
  return "SELECT p.k AS k, UPPER(d.name) AS Dfault FROM " + ColumnNames(count) +
         " JOIN sysobjects o ON o.name = p.tabela JOIN SYSCOLUMNS c ON c.id = o.id AND c.name = p.coluna "
         "JOIN sysobjects d ON d.id = c.cdefault WHERE o.xtype = 'U' AND d.xtype = 'D' ORDER BY p.k";
}

OdbcCatalog::OdbcCatalog(const std::string& connection_string, const WaitLimits& limits,
                         const Cancellation* cancellation)
    : connection_(connection_string, limits, cancellation) {}

std::vector<CatalogColumns> OdbcCatalog::ColumnCatalogQuery(const std::vector<std::string>& tables) {
  CheckCount(tables.size());
  std::vector<CatalogColumns> columns(tables.size());
  if (tables.empty()) return columns;
  const odbc::ResultSet result = connection_.Execute(ColumnCatalogStatement(tables.size()), tables);
  const std::size_t k = result.ColumnIndex("k"), tabela = result.ColumnIndex("Tabela"),
                    coluna = result.ColumnIndex("Coluna"), tipo = result.ColumnIndex("Tipo"),
                    precisao = result.ColumnIndex("Precisao"), escala = result.ColumnIndex("Escala"),
                    nulo = result.ColumnIndex("Nulo");
  for (const auto& row : result.rows) {
    columns[PlaceOf(row[k], tables.size())].push_back(
        {row[tabela], row[coluna], row[tipo], row[precisao], row[escala], row[nulo]});
  }
  return columns;
}

std::vector<ColumnDefaults> OdbcCatalog::DefaultQueries(const std::vector<ColumnName>& columns) {
  CheckCount(columns.size());
  std::vector<ColumnDefaults> defaults(columns.size());
  if (columns.empty()) return defaults;
  const std::vector<std::string> parameters = Parameters(columns);
  // Only the first row of either lookup counts for a column.
  const odbc::ResultSet constraints = connection_.Execute(DefaultConstraintStatement(columns.size()), parameters);
  for (std::size_t row = 0; row < constraints.rows.size(); ++row) {
    auto& found = defaults[PlaceOf(constraints.Field(row, "k"), columns.size())].constraint;
    if (!found) found = DefaultConstraint{constraints.Field(row, "Constr"), constraints.Field(row, "Dfault")};
  }
  const odbc::ResultSet objects = connection_.Execute(DefaultObjectStatement(columns.size()), parameters);
  for (std::size_t row = 0; row < objects.rows.size(); ++row) {
    auto& found = defaults[PlaceOf(objects.Field(row, "k"), columns.size())].object;
    if (!found) found = objects.Field(row, "Dfault");
  }
  return defaults;
}

void OdbcCatalog::Close() { connection_.Close(); }

OdbcExportSource::OdbcExportSource(const std::string& connection_string, const WaitLimits& limits,
                                   const Cancellation* cancellation)
    : catalog_(connection_string, limits, cancellation) {}

std::vector<std::string> OdbcExportSource::UserTables() {
  const auto result = catalog_.Connection().Execute("SELECT name FROM sysobjects WHERE xtype = 'U' ORDER BY name");
  std::vector<std::string> tables;
  for (std::size_t row = 0; row < result.rows.size(); ++row) {
    const std::string name = result.Field(row, "name").value_or("");
    // The same name in two schemas is one table to the comparison.
    if (std::find(tables.begin(), tables.end(), name) == tables.end()) tables.push_back(name);
  }
  return tables;
}

std::vector<CatalogColumns> OdbcExportSource::Columns(const std::vector<std::string>& tables) {
  std::vector<CatalogColumns> columns = catalog_.ColumnCatalogQuery(tables);
  if (tables.empty()) return columns;
  // The comparison's query gives columns by name; a dictionary lists them in
  // the table's own order, which a table it creates will have.
  const auto order = catalog_.Connection().Execute(
      "SELECT p.k AS k, UPPER(c.name) AS coluna FROM " + TableNames(tables.size()) +
          " JOIN sysobjects o ON o.name = p.nome AND o.xtype = 'U' JOIN syscolumns c ON c.id = o.id"
          " ORDER BY p.k, c.colid",
      tables);
  // Each table's columns by name, to their place (the first, for a name in two schemas).
  std::vector<std::map<std::string, std::size_t>> places(tables.size());
  for (std::size_t row = 0; row < order.rows.size(); ++row) {
    auto& table = places[PlaceOf(order.Field(row, "k"), tables.size())];
    table.emplace(order.Field(row, "coluna").value_or(""), table.size());
  }
  for (std::size_t t = 0; t < tables.size(); ++t) {
    const auto place = [&table = places[t]](const CatalogColumn& column) {
      const auto found = table.find(column.Coluna.value_or(""));
      return found == table.end() ? table.size() : found->second;
    };
    std::stable_sort(columns[t].begin(), columns[t].end(),
                     [&place](const CatalogColumn& a, const CatalogColumn& b) { return place(a) < place(b); });
  }
  return columns;
}

std::vector<std::vector<CatalogDefault>> OdbcExportSource::Defaults(const std::vector<std::string>& tables) {
  CheckCount(tables.size());
  std::vector<std::vector<CatalogDefault>> defaults(tables.size());
  if (tables.empty()) return defaults;
  const auto result = catalog_.Connection().Execute(
      "SELECT p.k AS k, UPPER(c.name) AS coluna, c.cdefault AS objeto, d.parent_obj AS dono, m.text AS texto FROM " +
          TableNames(tables.size()) +
          " JOIN sysobjects o ON o.name = p.nome AND o.xtype = 'U' JOIN syscolumns c ON c.id = o.id"
          " JOIN sysobjects d ON d.id = c.cdefault JOIN syscomments m ON m.id = c.cdefault"
          " ORDER BY p.k, c.name, c.cdefault, m.colid",
      tables);
  std::vector<odbc::Value> objects(tables.size());  // the default each table's last entry came from
  for (std::size_t row = 0; row < result.rows.size(); ++row) {
    const std::size_t place = PlaceOf(result.Field(row, "k"), tables.size());
    auto& table = defaults[place];
    const std::string column = result.Field(row, "coluna").value_or("");
    const odbc::Value object = result.Field(row, "objeto");
    const std::string text = result.Field(row, "texto").value_or("");
    if (table.empty() || table.back().column != column) {
      table.push_back({column, result.Field(row, "dono").value_or("0") == "0", text});
      objects[place] = object;
    } else if (objects[place] == object) {
      table.back().text += text;  // a long definition comes in several rows
    }
    // Else the same name in another schema, or in another letter case: the first stands.
  }
  return defaults;
}

}  // namespace vormeta
