/*
 * Builds and runs the catalog and data queries that risk grading needs, over one ODBC connection.
 * For major version 9 and up, column dependents come from one UNION statement on the sys views;
 * before that, they come from five statements on the compatibility views. Each statement takes its
 * names as parameter rows, and each result row carries k, the place of its name, so answers land
 * in a vector in request order. ScanQueries turns a table's altered columns into aggregate SELECTs
 * whose aliases number the columns. Scan packs these into bounded batches, and ScanRequest reads
 * one result set per SELECT back into DataFacts keyed by column plan. A batch the server refuses
 * is retried table by table, and a table still refused is recorded as unread.
 */
#include "risk_facts.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "column_clauses.h"
#include "odbc_catalog.h"
#include "sql_names.h"

namespace vormeta::analysis {
namespace {

// Exact, case-sensitive comparison.
bool OneOf(const std::string& value, std::initializer_list<std::string_view> values) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

std::optional<std::int64_t> Number(const odbc::Value& value) {
  if (!value) return std::nullopt;
  std::int64_t number = 0;
  // Reads a leading decimal integer and ignores what follows, so "12.5" gives 12; NULL, no leading
  // digit or a value beyond int64 gives nullopt.
  const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), number);
  if (error != std::errc()) return std::nullopt;
  return number;
}

// Each column as three parameters: its table's schema, its table, itself.
std::vector<std::string> Parameters(const std::vector<ColumnName>& columns) {
  std::vector<std::string> parameters;
  // The order must match the parameter columns named in ParameterRows: schema, table, column.
  parameters.reserve(columns.size() * 3);
  for (const auto& c : columns) {
    parameters.push_back(c.table.schema);
    parameters.push_back(c.table.table);
    parameters.push_back(c.column);
  }
  return parameters;
}

std::vector<std::string> Parameters(const std::vector<TableName>& tables) {
  std::vector<std::string> parameters;
  parameters.reserve(tables.size() * 2);
  for (const auto& t : tables) {
    parameters.push_back(t.schema);
    parameters.push_back(t.table);
  }
  return parameters;
}

// SQL Server 2000's compatibility views: a table's uid is its owner's.
const std::string kTable = " JOIN sysobjects o ON o.name = p.tabela AND o.uid = USER_ID(p.esquema) AND o.xtype = 'U'";
const std::string kTableAndColumn = kTable + " JOIN syscolumns c ON c.id = o.id AND c.name = p.coluna";

std::string IndexStatement(std::size_t count) {
  // indid 1 to 254 leaves out the heap row (0) and the text/image row (255). The LEFT JOIN leaves
  // restricao NULL for an index that backs no PK or UQ constraint.
  return "SELECT p.k AS k, i.name AS nome, x.xtype AS restricao, "
         "INDEXPROPERTY(i.id, i.name, 'IsStatistics') AS estatistica, "
         "INDEXPROPERTY(i.id, i.name, 'IsAutoStatistics') AS automatica FROM " +
         ParameterRows(count, {"esquema", "tabela", "coluna"}) + kTableAndColumn +
         " JOIN sysindexkeys ik ON ik.id = o.id AND ik.colid = c.colid"
         " JOIN sysindexes i ON i.id = ik.id AND i.indid = ik.indid"
         " LEFT JOIN sysobjects x ON x.parent_obj = o.id AND x.name = i.name AND x.xtype IN ('PK', 'UQ')"
         " WHERE i.indid BETWEEN 1 AND 254 ORDER BY p.k, i.name";
}

std::string ForeignKeyStatement(std::size_t count) {
  // The column is matched on either side of the key, as referencing or as referenced column.
  return "SELECT p.k AS k, f.name AS nome, OBJECT_NAME(fk.fkeyid) AS origem, OBJECT_NAME(fk.rkeyid) AS destino FROM " +
         ParameterRows(count, {"esquema", "tabela", "coluna"}) + kTableAndColumn +
         " JOIN sysforeignkeys fk ON (fk.fkeyid = o.id AND fk.fkey = c.colid) OR (fk.rkeyid = o.id AND fk.rkey = c.colid)"
         " JOIN sysobjects f ON f.id = fk.constid ORDER BY p.k, f.name";
}

std::string SchemaBoundStatement(std::size_t count) {
  // DISTINCT leaves one row for each column and object pair.
  return "SELECT DISTINCT p.k AS k, v.name AS nome, v.xtype AS tipo FROM " +
         ParameterRows(count, {"esquema", "tabela", "coluna"}) + kTableAndColumn +
         " JOIN sysdepends d ON d.depid = o.id AND d.depnumber = c.colid JOIN sysobjects v ON v.id = d.id"
         " WHERE OBJECTPROPERTY(v.id, 'IsSchemaBound') = 1 ORDER BY p.k, v.name";
}

std::string CheckStatement(std::size_t count) {
  // CHECKs are asked for by table; a long text spans several syscomments rows, ordered by colid so
  // that DefinitionsOf joins them in order.
  return "SELECT p.k AS k, x.name AS nome, m.text AS texto FROM " + ParameterRows(count, {"esquema", "tabela"}) + kTable +
         " JOIN sysobjects x ON x.parent_obj = o.id AND x.xtype = 'C' JOIN syscomments m ON m.id = x.id"
         " ORDER BY p.k, x.name, m.colid";
}

std::string ComputedStatement(std::size_t count) {
  // A computed column's definition is stored under its table's id, with number equal to the
  // column's colid.
  return "SELECT p.k AS k, c.name AS nome, m.text AS texto FROM " + ParameterRows(count, {"esquema", "tabela"}) + kTable +
         " JOIN syscolumns c ON c.id = o.id AND c.iscomputed = 1"
         " JOIN syscomments m ON m.id = o.id AND m.number = c.colid ORDER BY p.k, c.name, m.colid";
}

std::string RowCountStatement(std::size_t count, int major_version) {
  // From version 9 on, the uid of sysobjects holds the schema's id, hence SCHEMA_ID; before, the
  // owner's USER_ID, as in kTable. indid below 2 is the heap or clustered index row, which carries
  // the table's rows.
  const std::string schema_id = major_version >= 9 ? "SCHEMA_ID" : "USER_ID";
  return "SELECT p.k AS k, i.rows AS linhas FROM " + ParameterRows(count, {"esquema", "tabela"}) +
         " JOIN sysobjects o ON o.name = p.tabela AND o.uid = " + schema_id + "(p.esquema) AND o.xtype = 'U'"
         " JOIN sysindexes i ON i.id = o.id AND i.indid < 2 ORDER BY p.k";
}

// The server refused one statement (a conversion it does not allow, a right
// the login lacks): the other tables can still be read. Failures of the
// connection itself (the client's own numbers, negative, and the driver's)
// end the analysis.
bool RefusedByTheServer(const Failure& failure) {
  // A negative client number or one in the FreeTDS range is not the server's refusal, so it ends
  // the analysis.
  return failure.Number() > 0 &&
         (failure.Number() < failure_number::kFreeTdsFirst || failure.Number() > failure_number::kFreeTdsLast);
}

// Each named definition of a table (a CHECK, a computed column), its text
// put together from its rows.
using Definitions = std::vector<std::map<std::string, std::string>>;

Definitions DefinitionsOf(const odbc::ResultSet& result, std::size_t tables) {
  // One map for each table, indexed by the table's place in the request.
  Definitions definitions(tables);
  for (std::size_t row = 0; row < result.rows.size(); ++row) {
    auto& table = definitions[PlaceOf(result.Field(row, "k"), tables)];
    // Rows that share a name are appended in result order; a NULL name becomes the empty key.
    table[result.Field(row, "nome").value_or("")] += result.Field(row, "texto").value_or("");
  }
  return definitions;
}

// The name is bracketed as a column reference and tested against the column, so a computed column
// that is the altered column itself is told apart from one whose text uses it.
bool SameName(const std::string& a, const std::string& b) { return MentionsColumn("[" + a + "]", b); }

void AddIndexes(const odbc::ResultSet& result, std::vector<ColumnFacts>& facts) {
  for (std::size_t row = 0; row < result.rows.size(); ++row) {
    const std::string name = result.Field(row, "nome").value_or("");
    const std::string constraint = result.Field(row, "restricao").value_or("");
    // A NULL or non-numeric flag counts as 0, that is false.
    const bool statistics = Number(result.Field(row, "estatistica")).value_or(0) == 1;
    const bool automatic = Number(result.Field(row, "automatica")).value_or(0) == 1;
    // Statistics SQL Server made itself never stand in the way.
    if (statistics && automatic) continue;
    Dependent::Kind kind = Dependent::Kind::kIndex;
    // The statistics test comes last, so it overrides PK and UQ.
    if (constraint.starts_with("PK")) kind = Dependent::Kind::kPrimaryKey;
    if (constraint.starts_with("UQ")) kind = Dependent::Kind::kUniqueConstraint;
    if (statistics) kind = Dependent::Kind::kStatistics;
    // PlaceOf maps k back to the column's index in the request.
    facts[PlaceOf(result.Field(row, "k"), facts.size())].dependents.push_back({kind, name, ""});
  }
}

void AddForeignKeys(const odbc::ResultSet& result, std::vector<ColumnFacts>& facts) {
  for (std::size_t row = 0; row < result.rows.size(); ++row) {
    facts[PlaceOf(result.Field(row, "k"), facts.size())].dependents.push_back(
        {Dependent::Kind::kForeignKey, result.Field(row, "nome").value_or(""),
         "de " + result.Field(row, "origem").value_or("?") + " para " + result.Field(row, "destino").value_or("?")});
  }
}

void AddSchemaBound(const odbc::ResultSet& result, std::vector<ColumnFacts>& facts) {
  for (std::size_t row = 0; row < result.rows.size(); ++row) {
    const std::string kind = result.Field(row, "tipo").value_or("");
    facts[PlaceOf(result.Field(row, "k"), facts.size())].dependents.push_back(
        {Dependent::Kind::kSchemaBound, result.Field(row, "nome").value_or(""),
         kind.starts_with("V") ? "visão" : "função"});
  }
}

// A table's column, with a place in the parameter rows: the tables and
// columns the sys catalog is asked about.
const std::string kTargets =
    "alvo AS (SELECT p.k AS k, o.object_id AS objeto, c.column_id AS coluna FROM p "
    "JOIN sys.objects o ON o.name = p.tabela AND o.schema_id = SCHEMA_ID(p.esquema) AND o.type = 'U' "
    "JOIN sys.columns c ON c.object_id = o.object_id AND c.name = p.coluna)";

// Schema-bound views and functions on the column: SQL Server 2008 on records
// each in sys.sql_expression_dependencies, SQL Server 2005 in sys.sql_dependencies.
std::string SchemaBoundOnColumn(int major_version) {
  // Version 10 on: the 2008 view. Each branch returns the six columns of DependentsStatement's
  // first SELECT.
  if (major_version >= 10) {
    return " UNION ALL SELECT a.k, 'V', v.name, v.type, NULL, NULL FROM alvo a "
           "JOIN sys.sql_expression_dependencies d ON d.referenced_id = a.objeto AND d.referenced_minor_id = a.coluna "
           "AND d.is_schema_bound_reference = 1 JOIN sys.objects v ON v.object_id = d.referencing_id "
           "WHERE v.type IN ('V', 'FN', 'IF', 'TF')";
  }
  return " UNION ALL SELECT DISTINCT a.k, 'V', v.name, v.type, NULL, NULL FROM alvo a "
         "JOIN sys.sql_dependencies d ON d.referenced_major_id = a.objeto AND d.referenced_minor_id = a.coluna "
         "JOIN sys.objects v ON v.object_id = d.object_id "
         "WHERE v.type IN ('V', 'FN', 'IF', 'TF') AND OBJECTPROPERTY(v.object_id, 'IsSchemaBound') = 1";
}

// A dependent's kind by the letter its row carries.
void AddDependent(const odbc::ResultSet& result, std::size_t row, const std::string& column, ColumnFacts& facts) {
  // The columns are named by the first SELECT of DependentsStatement; NULLs become empty.
  const std::string kind = result.Field(row, "tipo").value_or("");
  const std::string name = result.Field(row, "nome").value_or("");
  const std::string detail = result.Field(row, "detalhe").value_or("");
  const std::string text = result.Field(row, "texto").value_or("");
  if (kind == "I") {
    // An empty detalhe is a plain index.
    const Dependent::Kind index = detail == "PK"   ? Dependent::Kind::kPrimaryKey
                                  : detail == "UQ" ? Dependent::Kind::kUniqueConstraint
                                                   : Dependent::Kind::kIndex;
    facts.dependents.push_back({index, name, ""});
  } else if (kind == "S") {
    facts.dependents.push_back({Dependent::Kind::kStatistics, name, ""});
  } else if (kind == "F") {
    // For a foreign key, detalhe holds the referencing table and destino the referenced one.
    facts.dependents.push_back(
        {Dependent::Kind::kForeignKey, name, "de " + detail + " para " + result.Field(row, "destino").value_or("?")});
  } else if (kind == "V") {
    facts.dependents.push_back({Dependent::Kind::kSchemaBound, name, detail.starts_with("V") ? "visão" : "função"});
  } else if (kind == "C" && MentionsColumn(text, column)) {
    facts.dependents.push_back({Dependent::Kind::kCheck, name, ""});
  } else if (kind == "K") {
    // The same for computed columns, except one named like the column itself, which marks the
    // column as computed.
    if (SameName(name, column)) {
      facts.computed = true;
    } else if (MentionsColumn(text, column)) {
      facts.dependents.push_back({Dependent::Kind::kComputed, name, ""});
    }
  }
}

std::string LengthOf(const std::string& type, const std::string& column) {
  // DATALENGTH counts bytes, the length of binary values; LEN counts characters and leaves out
  // trailing spaces.
  return (OneOf(type, {"BINARY", "VARBINARY", "TEXT", "NTEXT", "IMAGE"}) ? "DATALENGTH(" : "LEN(") + column + ")";
}

// An exact numeric literal 10^digits: the first value too large for a
// precision with that many integer digits.
std::string PowerOfTen(std::int64_t digits) { return "1" + std::string(static_cast<std::size_t>(std::max<std::int64_t>(digits, 0)), '0'); }

std::vector<std::string> ScanExpressions(const ColumnPlan& column, std::size_t index, bool try_convert) {
  const std::string c = sql::QuotedName(column.row.Column);
  // Index 0 gives the prefix "c1_", as in "c1_nulos"; ReadFacts builds the same prefix to find its
  // fields.
  const std::string alias = "c" + std::to_string(index + 1) + "_";
  const std::string new_type = BaseType(column.row.Type);
  const std::string old_type = column.found->Tipo.value_or("");
  const bool old_is_large = OneOf(old_type, {"TEXT", "NTEXT", "IMAGE"});
  std::vector<std::string> expressions;
  // NULLs are counted only when the column becomes NOT NULL.
  if (column.Has(DifferenceKind::kNullability) && column.row.Nullability == "NOT NULL") {
    expressions.push_back("SUM(CASE WHEN " + c + " IS NULL THEN 1 ELSE 0 END) AS " + alias + "nulos");
  }
  // A size change narrows when SizeKeepsEveryValue finds that not every old value fits.
  const bool narrows = column.Has(DifferenceKind::kSize) && !SizeKeepsEveryValue(column);
  if (narrows && OneOf(new_type, {"CHAR", "VARCHAR", "NCHAR", "NVARCHAR", "BINARY", "VARBINARY"})) {
    const std::string length = LengthOf(old_type, c);
    // Counts values longer than the new length given by Precision; maior keeps the longest one.
    expressions.push_back("SUM(CASE WHEN " + length + " > " + column.row.Precision + " THEN 1 ELSE 0 END) AS " +
                          alias + "excede");
    expressions.push_back("MAX(" + length + ") AS " + alias + "maior");
  }
  const auto old_scale = Number(column.found->Escala);
  // The decimal checks need the new precision and scale and the old scale.
  if (narrows && OneOf(new_type, {"DECIMAL", "NUMERIC"}) && !column.row.Precision.empty() &&
      !column.row.Scale.empty() && old_scale) {
    // DECIMAL(7, 3) leaves 4 integer digits, so values with ABS of 10000 or more overflow.
    const std::int64_t digits = std::stoll(column.row.Precision) - std::stoll(column.row.Scale);
    // 38 integer digits hold every DECIMAL, and 10^38 is no literal SQL Server takes.
    expressions.push_back(digits >= 38 ? "0 AS " + alias + "estouro"
                                       : "SUM(CASE WHEN ABS(" + c + ") >= " + PowerOfTen(digits) +
                                             " THEN 1 ELSE 0 END) AS " + alias + "estouro");
    // ROUND keeps its argument's type, and 99.99 rounded to one place needs
    // a digit more: it rounds a copy with room for it.
    expressions.push_back("SUM(CASE WHEN " + c + " <> ROUND(CONVERT(DECIMAL(38, " + std::to_string(*old_scale) +
                          "), " + c + "), " + column.row.Scale + ") THEN 1 ELSE 0 END) AS " + alias + "arredonda");
    // maior here holds the largest magnitude, not a length.
    expressions.push_back("MAX(ABS(" + c + ")) AS " + alias + "maior");
  }
  const auto target = KnownTypeText(column.row.Type, column.row.Precision, column.row.Scale, false);
  // Counts non-NULL values that TRY_CONVERT cannot turn into the new type; skipped when the target
  // type has no known text or the old type is TEXT, NTEXT or IMAGE.
  if (column.Has(DifferenceKind::kType) && target && try_convert && !old_is_large) {
    expressions.push_back("SUM(CASE WHEN " + c + " IS NOT NULL AND TRY_CONVERT(" + *target + ", " + c +
                          ") IS NULL THEN 1 ELSE 0 END) AS " + alias + "invalidas");
    if (OneOf(new_type, {"CHAR", "VARCHAR", "NCHAR", "NVARCHAR"}) && !column.row.Precision.empty()) {
      // For a character target, also counts values whose text form is longer than the new length.
      expressions.push_back("SUM(CASE WHEN LEN(CONVERT(NVARCHAR(4000), " + c + ")) > " + column.row.Precision +
                            " THEN 1 ELSE 0 END) AS " + alias + "excede");
    }
  }
  return expressions;
}

DataFacts ReadFacts(const odbc::ResultSet& result, std::size_t index, bool try_convert) {
  const std::string alias = "c" + std::to_string(index + 1) + "_";
  // A missing column or no row gives nullopt, meaning the check was not run.
  const auto field = [&](const std::string& name) -> odbc::Value {
    const auto at = std::find(result.column_names.begin(), result.column_names.end(), alias + name);
    if (at == result.column_names.end() || result.rows.empty()) return std::nullopt;
    // SUM over no rows is NULL: nothing to count then.
    return result.rows[0][static_cast<std::size_t>(at - result.column_names.begin())].value_or("0");
  };
  DataFacts facts;
  // linhas is the COUNT(*) that heads every scan SELECT.
  facts.rows = result.rows.empty() ? 0 : Number(result.Field(0, "linhas")).value_or(0);
  facts.nulls = Number(field("nulos"));
  facts.too_long = Number(field("excede"));
  facts.longest = Number(field("maior"));
  facts.overflowing = Number(field("estouro"));
  facts.rounded = Number(field("arredonda"));
  // largest keeps the text so a decimal keeps its fraction, which Number would cut at the point.
  facts.largest = field("maior");
  facts.unconvertible = Number(field("invalidas"));
  // conversion_checked is set only when the invalidas column was in the SELECT.
  facts.conversion_checked = try_convert && facts.unconvertible.has_value();
  return facts;
}

}  // namespace

std::string DependentsStatement(std::size_t count, int major_version) {
  // Each UNION branch returns k, tipo, nome, detalhe, destino and texto, named by the first.
  // Statistics are only user-created ones, so index and auto-created statistics are left out. The
  // CHECK and computed branches list all of the table's, to be filtered in AddDependent. ORDER BY
  // k keeps rows of one column together.
  return "WITH p AS (" + ParameterSelect(count, {"esquema", "tabela", "coluna"}) + "), " + kTargets +
         " SELECT a.k AS k, 'I' AS tipo, i.name AS nome, CASE WHEN i.is_primary_key = 1 THEN 'PK' "
         "WHEN i.is_unique_constraint = 1 THEN 'UQ' ELSE '' END AS detalhe, NULL AS destino, NULL AS texto "
         "FROM alvo a JOIN sys.index_columns ic ON ic.object_id = a.objeto AND ic.column_id = a.coluna "
         "JOIN sys.indexes i ON i.object_id = ic.object_id AND i.index_id = ic.index_id"
         " UNION ALL SELECT a.k, 'S', s.name, NULL, NULL, NULL FROM alvo a "
         "JOIN sys.stats_columns sc ON sc.object_id = a.objeto AND sc.column_id = a.coluna "
         "JOIN sys.stats s ON s.object_id = sc.object_id AND s.stats_id = sc.stats_id WHERE s.user_created = 1"
         " UNION ALL SELECT a.k, 'F', OBJECT_NAME(f.constraint_object_id), OBJECT_NAME(f.parent_object_id), "
         "OBJECT_NAME(f.referenced_object_id), NULL FROM alvo a JOIN sys.foreign_key_columns f ON "
         "(f.parent_object_id = a.objeto AND f.parent_column_id = a.coluna) OR "
         "(f.referenced_object_id = a.objeto AND f.referenced_column_id = a.coluna)" +
         SchemaBoundOnColumn(major_version) +
         " UNION ALL SELECT a.k, 'C', x.name, NULL, NULL, x.definition FROM alvo a "
         "JOIN sys.check_constraints x ON x.parent_object_id = a.objeto"
         " UNION ALL SELECT a.k, 'K', x.name, NULL, NULL, x.definition FROM alvo a "
         "JOIN sys.computed_columns x ON x.object_id = a.objeto"
         " ORDER BY k, tipo, nome";
}

RiskFacts::RiskFacts(odbc::Connection& connection, const DatabaseFacts& database)
    : connection_(connection), database_(database) {}

bool RiskFacts::HasTryConvert() const {
  // TRY_CONVERT needs SQL Server 2012, major version 11, and a database at compatibility level 110
  // or more.
  return database_.major_version >= 11 && database_.compatibility_level >= 110;
}

std::vector<ColumnFacts> RiskFacts::OfColumns(const std::vector<ColumnName>& columns) {
  // An empty request sends nothing.
  if (columns.empty()) return {};
  return database_.major_version >= 9 ? OfColumnsFromSys(columns) : OfColumnsFromCompatibilityViews(columns);
}

std::vector<ColumnFacts> RiskFacts::OfColumnsFromSys(const std::vector<ColumnName>& columns) {
  std::vector<ColumnFacts> facts(columns.size());
  // One statement answers every column in the chunk.
  const odbc::ResultSet result =
      connection_.Execute(DependentsStatement(columns.size(), database_.major_version), Parameters(columns));
  for (std::size_t row = 0; row < result.rows.size(); ++row) {
    const std::size_t place = PlaceOf(result.Field(row, "k"), facts.size());
    AddDependent(result, row, columns[place].column, facts[place]);
  }
  return facts;
}

std::vector<ColumnFacts> RiskFacts::OfColumnsFromCompatibilityViews(const std::vector<ColumnName>& columns) {
  std::vector<ColumnFacts> facts(columns.size());
  const std::vector<std::string> names = Parameters(columns);
  // Three statements for the dependents bound to a column, then two by table below.
  AddIndexes(connection_.Execute(IndexStatement(columns.size()), names), facts);
  AddForeignKeys(connection_.Execute(ForeignKeyStatement(columns.size()), names), facts);
  AddSchemaBound(connection_.Execute(SchemaBoundStatement(columns.size()), names), facts);

  // CHECKs and computed columns belong to tables: asked once a table, then
  // matched to the columns their text names.
  std::vector<TableName> tables;
  // For columns A.x, B.y, A.z, tables becomes [A, B] and table_of [0, 1, 0].
  std::vector<std::size_t> table_of(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const auto known = std::find(tables.begin(), tables.end(), columns[i].table);
    table_of[i] = static_cast<std::size_t>(known - tables.begin());
    if (known == tables.end()) tables.push_back(columns[i].table);
  }
  const std::vector<std::string> table_names = Parameters(tables);
  const Definitions checks =
      DefinitionsOf(connection_.Execute(CheckStatement(tables.size()), table_names), tables.size());
  const Definitions computed =
      DefinitionsOf(connection_.Execute(ComputedStatement(tables.size()), table_names), tables.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    for (const auto& [name, text] : checks[table_of[i]]) {
      if (MentionsColumn(text, columns[i].column)) facts[i].dependents.push_back({Dependent::Kind::kCheck, name, ""});
    }
    for (const auto& [name, text] : computed[table_of[i]]) {
      if (SameName(name, columns[i].column)) {
        facts[i].computed = true;
      } else if (MentionsColumn(text, columns[i].column)) {
        facts[i].dependents.push_back({Dependent::Kind::kComputed, name, ""});
      }
    }
  }
  return facts;
}

std::vector<std::optional<std::int64_t>> RiskFacts::RowCounts(const std::vector<TableName>& tables) {
  // A table the catalog does not find keeps nullopt.
  std::vector<std::optional<std::int64_t>> counts(tables.size());
  if (tables.empty()) return counts;
  const auto result =
      connection_.Execute(RowCountStatement(tables.size(), database_.major_version), Parameters(tables));
  for (std::size_t row = 0; row < result.rows.size(); ++row) {
    auto& count = counts[PlaceOf(result.Field(row, "k"), tables.size())];
    // The largest count is kept if a k has several rows.
    count = std::max(count.value_or(0), Number(result.Field(row, "linhas")).value_or(0));
  }
  return counts;
}

bool NeedsData(const ColumnPlan& column, bool try_convert) {
  // The alias index does not change how many expressions there are, so 0 serves.
  return !ScanExpressions(column, 0, try_convert).empty();
}

std::vector<ScanQuery> ScanQueries(const TableName& table, const std::vector<const ColumnPlan*>& columns,
                                   bool try_convert) {
  // COUNT(*) is one select item of each SELECT.
  constexpr std::size_t kMostItems = 4096 - 1;
  std::vector<ScanQuery> queries;
  ScanQuery query;
  std::string checks;
  std::size_t items = 0;
  const auto close = [&] {
    if (query.columns.empty()) return;
    query.statement = "SELECT COUNT(*) AS linhas" + checks + " FROM " + sql::QualifiedName(table);
    queries.push_back(std::move(query));
    query = {};
    checks.clear();
    items = 0;
  };
  for (const ColumnPlan* column : columns) {
    // The aliases number the columns of their own SELECT.
    auto expressions = ScanExpressions(*column, query.columns.size(), try_convert);
    // Columns that need no data add nothing to any SELECT.
    if (expressions.empty()) continue;
    // With 4093 items taken and a column needing 3, 4096 exceeds 4095, so the column starts a new
    // SELECT.
    if (items + expressions.size() > kMostItems) {
      close();
      // Aliases restart at c1_ in the new SELECT; one column's expressions always fit an empty
      // one.
      expressions = ScanExpressions(*column, 0, try_convert);
    }
    for (const auto& expression : expressions) checks += ", " + expression;
    items += expressions.size();
    query.columns.push_back(column);
  }
  // The last SELECT; there is none if no column needed data.
  close();
  return queries;
}

ScanResults RiskFacts::Scan(const std::vector<TableScan>& scans, bool try_convert,
                            const std::function<void(const TableScan& first)>& on_request) {
  ScanResults results;
  std::vector<const TableScan*> request;
  std::size_t statements = 0, bytes = 0;
  std::int64_t rows = 0;
  const auto send = [&] {
    if (request.empty()) return;
    // The callback hears of a request before it is sent.
    if (on_request) on_request(*request.front());
    ScanRequest(request, try_convert, results);
    request.clear();
    statements = bytes = 0;
    rows = 0;
  };
  for (const TableScan& scan : scans) {
    if (scan.queries.empty()) continue;
    std::size_t scan_bytes = 0;
    // The 1 is the newline ScanRequest puts after each statement.
    for (const auto& query : scan.queries) scan_bytes += query.statement.size() + 1;
    const std::int64_t scan_rows = scan.rows.value_or(0);
    // The non-empty test lets a scan that alone exceeds a limit still go, in its own request.
    if (!request.empty() && (statements + scan.queries.size() > kMostScansPerRequest ||
                             bytes + scan_bytes > kMostRequestBytes || rows + scan_rows > kMostRowsPerRequest)) {
      send();
    }
    request.push_back(&scan);
    statements += scan.queries.size();
    bytes += scan_bytes;
    rows += scan_rows;
  }
  send();
  return results;
}

void RiskFacts::ScanRequest(const std::vector<const TableScan*>& scans, bool try_convert, ScanResults& results) {
  std::string batch;
  for (const TableScan* scan : scans) {
    for (const auto& query : scan->queries) batch += query.statement + "\n";
  }
  std::vector<odbc::ResultSet> answers;
  try {
    // One round trip for all the request's SELECTs.
    answers = connection_.ExecuteBatch(batch);
  } catch (const Failure& failure) {
    // Connection and client failures end the whole analysis.
    if (!RefusedByTheServer(failure)) throw;
    if (scans.size() == 1) {
      results.unread.emplace(scans.front()->table, failure);
      return;
    }
    // Each table alone again, so one refused table does not cost the others their data.
    for (const TableScan* scan : scans) ScanRequest({scan}, try_convert, results);
    return;
  }
  std::size_t next = 0;
  for (const TableScan* scan : scans) {
    for (const auto& query : scan->queries) {
      // Answers are read in order, one result set for each SELECT.
      if (next >= answers.size()) throw Failure(failure_number::kOutOfRange, "O servidor respondeu a menos leituras.");
      const odbc::ResultSet& answer = answers[next++];
      for (std::size_t i = 0; i < query.columns.size(); ++i) {
        // Keyed by the plan's address; a key already present keeps its first facts.
        results.columns.emplace(query.columns[i], ReadFacts(answer, i, try_convert));
      }
    }
  }
}

}  // namespace vormeta::analysis
