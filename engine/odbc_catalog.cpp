#include "odbc_catalog.h"

#include <charconv>

#include "failure.h"

namespace vormeta {
namespace {

void CheckCount(std::size_t count) {
  if (count > Catalog::kMostNames) {
    throw Failure(failure_number::kInvalidArgument, "Nomes demais numa consulta ao catálogo.");
  }
}

std::int64_t Number(const odbc::Value& value) {
  std::int64_t number = 0;
  if (value) std::from_chars(value->data(), value->data() + value->size(), number);
  return number;
}

// The column's default, from the default object its row names.
std::optional<ColumnDefault> DefaultOf(const odbc::ResultSet& result, std::size_t row) {
  const odbc::Value& name = result.Field(row, "Padrao");
  if (!name) return std::nullopt;
  return ColumnDefault{*name, Number(result.Field(row, "Dono")) > 0, result.Field(row, "Definicao")};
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
         "CASE c.isnullable WHEN 1 THEN 'NULL' WHEN 0 THEN 'NOT NULL' END AS Nulo, c.colid AS Ordem, "
         "UPPER(d.name) AS Padrao, d.parent_obj AS Dono, m.text AS Definicao FROM " +
         ParameterRows(count, {"nome"}) +
         " JOIN SYSOBJECTS o ON o.name = p.nome JOIN SYSCOLUMNS c ON c.id = o.id "
         "JOIN systypes t ON t.xtype = c.xtype "
         "LEFT JOIN sysobjects d ON d.id = c.cdefault AND d.xtype = 'D' "
         "LEFT JOIN syscomments m ON m.id = d.id AND m.colid = 1 "
         "WHERE o.xtype = 'U' ORDER BY p.k, o.name, c.name";
}

OdbcCatalog::OdbcCatalog(const Secret& connection_string, const WaitLimits& limits,
                         const Cancellation* cancellation)
    : connection_(connection_string, limits, cancellation) {}

std::vector<CatalogColumns> OdbcCatalog::Columns(const std::vector<std::string>& tables) {
  CheckCount(tables.size());
  std::vector<CatalogColumns> columns(tables.size());
  if (tables.empty()) return columns;
  const odbc::ResultSet result = connection_.Execute(ColumnCatalogStatement(tables.size()), tables);
  const std::size_t k = result.ColumnIndex("k"), tabela = result.ColumnIndex("Tabela"),
                    coluna = result.ColumnIndex("Coluna"), tipo = result.ColumnIndex("Tipo"),
                    precisao = result.ColumnIndex("Precisao"), escala = result.ColumnIndex("Escala"),
                    nulo = result.ColumnIndex("Nulo"), ordem = result.ColumnIndex("Ordem");
  for (std::size_t r = 0; r < result.rows.size(); ++r) {
    const auto& row = result.rows[r];
    columns[PlaceOf(row[k], tables.size())].push_back({row[tabela], row[coluna], row[tipo], row[precisao], row[escala],
                                                       row[nulo], DefaultOf(result, r), Number(row[ordem])});
  }
  return columns;
}

std::vector<std::string> OdbcCatalog::UserTables() {
  const auto result = connection_.Execute("SELECT name FROM sysobjects WHERE xtype = 'U' ORDER BY name");
  std::vector<std::string> tables;
  for (std::size_t row = 0; row < result.rows.size(); ++row) {
    const std::string name = result.Field(row, "name").value_or("");
    // The same name in two schemas is one table to the comparison.
    if (tables.empty() || tables.back() != name) tables.push_back(name);
  }
  return tables;
}

void OdbcCatalog::Close() { connection_.Close(); }

}  // namespace vormeta
