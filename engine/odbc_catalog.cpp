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

constexpr const char* kFactsStatement =
    "SELECT CONVERT(nvarchar(128), SERVERPROPERTY('ProductVersion')) AS versao, "
    "CONVERT(nvarchar(128), DATABASEPROPERTYEX(DB_NAME(), 'Collation')) AS ordenacao, "
    "(SELECT cmptlevel FROM master.dbo.sysdatabases WHERE name = DB_NAME()) AS nivel";

// The column's default, from the default object its row names.
std::optional<ColumnDefault> DefaultOf(const odbc::ResultSet& result, std::size_t row) {
  const odbc::Value& name = result.Field(row, "Padrao");
  if (!name) return std::nullopt;
  return ColumnDefault{*name, Number(result.Field(row, "Dono")) > 0, result.Field(row, "Definicao")};
}

}  // namespace

DatabaseFacts AskDatabaseFacts(odbc::Connection& connection) {
  const odbc::ResultSet result = connection.Execute(kFactsStatement);
  DatabaseFacts facts;
  if (result.Empty()) return facts;
  const std::string version = result.Field(0, "versao").value_or("");
  std::from_chars(version.data(), version.data() + version.size(), facts.major_version);
  facts.names_ignore_case = CollationIgnoresCase(result.Field(0, "ordenacao").value_or(""));
  facts.compatibility_level = static_cast<int>(Number(result.Field(0, "nivel")));
  return facts;
}


std::string ParameterSelect(std::size_t count, std::initializer_list<const char*> columns) {
  std::string first = "SELECT 1 AS k", next;
  for (const char* column : columns) {
    first += std::string(", ? AS ") + column;
    next += ", ?";
  }
  std::string rows = first;
  rows.reserve(rows.size() + count * (next.size() + 24));
  for (std::size_t k = 2; k <= count; ++k) rows += " UNION ALL SELECT " + std::to_string(k) + next;
  return rows;
}

std::string ParameterRows(std::size_t count, std::initializer_list<const char*> columns) {
  return "(" + ParameterSelect(count, columns) + ") p";
}

std::size_t PlaceOf(const odbc::Value& k, std::size_t count) {
  std::size_t place = 0;
  if (k) std::from_chars(k->data(), k->data() + k->size(), place);
  if (place < 1 || place > count) throw Failure(failure_number::kOutOfRange, "O catálogo respondeu fora de ordem.");
  return place - 1;
}

// Each column once, typed by its system type: a column's xtype names the
// type it is stored as, shared by sysname and alias types with their base
// type (whose xusertype it is), and by the CLR types (240), each of which
// has an xusertype of its own.
std::string ColumnCatalogStatement(std::size_t count, const DatabaseFacts& facts) {
  const bool upper = facts.names_ignore_case;
  const bool definitions = facts.major_version >= 9;  // OBJECT_DEFINITION came with SQL Server 2005
  return std::string("SELECT p.k AS k, ") + (upper ? "UPPER(o.name)" : "o.name") + " AS Tabela, " +
         (upper ? "UPPER(c.name)" : "c.name") +
         " AS Coluna, UPPER(t.name) AS Tipo, c.prec AS Precisao, c.scale AS Escala, "
         "CASE c.isnullable WHEN 1 THEN 'NULL' WHEN 0 THEN 'NOT NULL' END AS Nulo, "
         "CASE WHEN c.status & 128 = 128 THEN 1 ELSE 0 END AS Identidade, c.iscomputed AS Calculada, "
         "c.colid AS Ordem, d.name AS Padrao, d.parent_obj AS Dono, " +
         (definitions ? "OBJECT_DEFINITION(d.id)" : "m.text") + " AS Definicao FROM " +
         ParameterRows(count, {"nome"}) +
         " JOIN sysobjects o ON o.name = p.nome JOIN syscolumns c ON c.id = o.id "
         "JOIN systypes t ON t.xusertype = CASE WHEN c.xtype = 240 THEN c.xusertype ELSE c.xtype END "
         "LEFT JOIN sysobjects d ON d.id = c.cdefault AND d.xtype = 'D' " +
         (definitions ? "" : "LEFT JOIN syscomments m ON m.id = d.id AND m.colid = 1 ") +
         "WHERE o.xtype = 'U' ORDER BY p.k, o.name, c.name";
}

OdbcCatalog::OdbcCatalog(const Secret& connection_string, const WaitLimits& limits,
                         const Cancellation* cancellation)
    : connection_(connection_string, limits, cancellation), facts_(AskDatabaseFacts(connection_)) {}

std::vector<CatalogColumns> OdbcCatalog::Columns(const std::vector<std::string>& tables) {
  CheckCount(tables.size());
  std::vector<CatalogColumns> columns(tables.size());
  if (tables.empty()) return columns;
  const odbc::ResultSet result = connection_.Execute(ColumnCatalogStatement(tables.size(), facts_), tables);
  const std::size_t k = result.ColumnIndex("k"), tabela = result.ColumnIndex("Tabela"),
                    coluna = result.ColumnIndex("Coluna"), tipo = result.ColumnIndex("Tipo"),
                    precisao = result.ColumnIndex("Precisao"), escala = result.ColumnIndex("Escala"),
                    nulo = result.ColumnIndex("Nulo"), ordem = result.ColumnIndex("Ordem"),
                    identidade = result.ColumnIndex("Identidade"), calculada = result.ColumnIndex("Calculada");
  for (std::size_t r = 0; r < result.rows.size(); ++r) {
    const auto& row = result.rows[r];
    columns[PlaceOf(row[k], tables.size())].push_back({row[tabela], row[coluna], row[tipo], row[precisao], row[escala],
                                                       row[nulo], DefaultOf(result, r), Number(row[ordem]),
                                                       Number(row[identidade]) == 1, Number(row[calculada]) == 1});
  }
  return columns;
}

std::vector<std::string> OdbcCatalog::UserTables() {
  const auto result = connection_.Execute(std::string("SELECT ") +
                                          (facts_.names_ignore_case ? "UPPER(name)" : "name") +
                                          " AS name FROM sysobjects WHERE xtype = 'U' ORDER BY name");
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
