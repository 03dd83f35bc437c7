#include "odbc_catalog.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <iterator>

#include "failure.h"
#include "table_plan.h"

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

// The server's version, the database's collation and level; then which of
// the named default objects dbo has (sp_bindefault finds them there).
std::string FactsStatements() {
  std::string names;
  for (const auto& object : NamedDefaultObjects()) names += (names.empty() ? "N'" : ", N'") + object + "'";
  return "SELECT CONVERT(nvarchar(128), SERVERPROPERTY('ProductVersion')) AS versao, "
         "CONVERT(nvarchar(128), DATABASEPROPERTYEX(DB_NAME(), 'Collation')) AS ordenacao, "
         "(SELECT cmptlevel FROM master.dbo.sysdatabases WHERE name = DB_NAME()) AS nivel; "
         "SELECT name FROM sysobjects WHERE xtype = 'D' AND parent_obj = 0 AND uid = 1 AND name IN (" +
         names + ")";
}

bool SameName(const std::string& a, const std::string& b, bool ignore_case) {
  if (!ignore_case) return a == b;
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return std::toupper(static_cast<unsigned char>(x)) ==
                                                std::toupper(static_cast<unsigned char>(y)); });
}

}  // namespace

DatabaseFacts AskDatabaseFacts(odbc::Connection& connection) {
  const std::vector<odbc::ResultSet> results = connection.ExecuteBatch(FactsStatements());
  DatabaseFacts facts;
  if (results.size() != 2 || results[0].Empty()) {
    throw Failure(failure_number::kOutOfRange, "O servidor não disse sua versão e a ordenação do banco de dados.");
  }
  const odbc::ResultSet& server = results[0];
  const std::string version = server.Field(0, "versao").value_or("");
  std::from_chars(version.data(), version.data() + version.size(), facts.major_version);
  facts.names_ignore_case = CollationIgnoresCase(server.Field(0, "ordenacao").value_or(""));
  facts.compatibility_level = static_cast<int>(Number(server.Field(0, "nivel")));
  facts.named_defaults.emplace();
  for (std::size_t row = 0; row < results[1].rows.size(); ++row) {
    const std::string found = results[1].Field(row, "name").value_or("");
    for (const auto& object : NamedDefaultObjects()) {
      if (SameName(found, object, facts.names_ignore_case)) facts.named_defaults->insert(object);
    }
  }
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
  std::int64_t place = 0;
  if (k) std::from_chars(k->data(), k->data() + k->size(), place);
  return PlaceOf(std::optional<std::int64_t>(place), count);
}

std::size_t PlaceOf(std::optional<std::int64_t> k, std::size_t count) {
  if (!k || *k < 1 || static_cast<std::uint64_t>(*k) > count) {
    throw Failure(failure_number::kOutOfRange, "O catálogo respondeu fora de ordem.");
  }
  return static_cast<std::size_t>(*k - 1);
}

// The function that gives a schema's id by its name: SQL Server 2000 knew
// owners, not schemas, and a table's uid was its owner's.
const char* SchemaId(const DatabaseFacts& facts) { return facts.major_version >= 9 ? "SCHEMA_ID" : "USER_ID"; }
const char* SchemaName(const DatabaseFacts& facts) { return facts.major_version >= 9 ? "SCHEMA_NAME" : "USER_NAME"; }

std::string Named(const std::string& name, const DatabaseFacts& facts) {
  return facts.names_ignore_case ? "UPPER(" + name + ")" : name;
}

// OBJECT_DEFINITION is nvarchar(max), which no driver fetches in rowsets:
// a definition that fits nvarchar(4000) comes as that, and a longer one's
// object id comes instead, for its text to be asked apart.
constexpr const char* kBoundDefinition =
    "CASE WHEN DATALENGTH(OBJECT_DEFINITION(d.id)) <= 8000 THEN CONVERT(nvarchar(4000), OBJECT_DEFINITION(d.id)) "
    "END AS Definicao, "
    "CASE WHEN DATALENGTH(OBJECT_DEFINITION(d.id)) > 8000 THEN d.id END AS DefinicaoLonga";

// Each column once, typed by its system type: a column's xtype names the
// type it is stored as, shared by sysname and alias types with their base
// type (whose xusertype it is), and by the CLR types (240), each of which
// has an xusertype of its own. A missing table still gives one row, which
// says whether its schema exists.
std::string ColumnCatalogStatement(std::size_t count, const DatabaseFacts& facts) {
  const bool definitions = facts.major_version >= 9;  // OBJECT_DEFINITION came with SQL Server 2005
  const std::string schema_id = std::string(SchemaId(facts)) + "(p.esquema)";
  return "SELECT p.k AS k, " + schema_id + " AS esquema_id, " + Named("o.name", facts) + " AS Tabela, " +
         Named("c.name", facts) +
         " AS Coluna, UPPER(t.name) AS Tipo, c.prec AS Precisao, c.scale AS Escala, "
         "CASE c.isnullable WHEN 1 THEN 'NULL' WHEN 0 THEN 'NOT NULL' END AS Nulo, "
         "CASE WHEN c.status & 128 = 128 THEN 1 ELSE 0 END AS Identidade, c.iscomputed AS Calculada, "
         "c.colid AS Ordem, d.name AS Padrao, d.parent_obj AS Dono, " +
         (definitions ? kBoundDefinition : "m.text AS Definicao, CAST(NULL AS int) AS DefinicaoLonga") + " FROM " +
         ParameterRows(count, {"esquema", "nome"}) +
         " LEFT JOIN (sysobjects o JOIN syscolumns c ON c.id = o.id "
         "JOIN systypes t ON t.xusertype = CASE WHEN c.xtype = 240 THEN c.xusertype ELSE c.xtype END) "
         "ON o.name = p.nome AND o.uid = " + schema_id + " AND o.xtype = 'U' "
         "LEFT JOIN sysobjects d ON d.id = c.cdefault AND d.xtype = 'D' " +
         (definitions ? "" : "LEFT JOIN syscomments m ON m.id = d.id AND m.colid = 1 ") +
         "ORDER BY p.k, o.name, c.name";
}

OdbcCatalog::OdbcCatalog(const Secret& connection_string, const WaitLimits& limits,
                         const Cancellation* cancellation)
    : connection_(connection_string, limits, cancellation), facts_(AskDatabaseFacts(connection_)) {}

namespace {

// Each row of the column lookup made a catalog column of its table as it
// comes, so that the lookup's rows are never held beside the columns. The
// rows come table after table: a table's columns are gathered in a vector
// kept from one table to the next, then moved into a vector of their exact
// size, instead of each table's vector growing (and moving its columns) row
// by row and being cut to size at the end.
class CatalogRows : public odbc::RowSink {
 public:
  explicit CatalogRows(std::size_t tables) : found(tables) {}

  // Puts the columns gathered last in their table; called once the rows are read.
  void Finish() {
    if (gathered_.empty()) return;
    auto& columns = found[gathering_].columns;
    columns.reserve(columns.size() + gathered_.size());
    std::move(gathered_.begin(), gathered_.end(), std::back_inserter(columns));
    gathered_.clear();
  }

  void Columns(std::vector<std::string> names) override {
    const odbc::ResultSet shape{std::move(names), {}};
    for (std::size_t i = 0; i < kFields.size(); ++i) at_[i] = shape.ColumnIndex(kFields[i]);
  }

  void Row(const odbc::RowView& row) override {
    const std::size_t place = PlaceOf(row.Number(at_[kK]), found.size());
    CatalogTable& table = found[place];
    Field column = row.Text(at_[kColuna]);
    if (!column) {
      table.schema_exists = row.Number(at_[kEsquema]).has_value();  // the table is missing
      return;
    }
    if (place != gathering_) {
      Finish();
      gathering_ = place;
    }
    std::optional<ColumnDefault> default_object;
    if (Field name = row.Text(at_[kPadrao])) {
      default_object = ColumnDefault{std::move(*name), row.Number(at_[kDono]).value_or(0) > 0,
                                     row.Text(at_[kDefinicao])};
    }
    if (const auto object = row.Number(at_[kDefinicaoLonga])) {
      long_definitions.push_back({place, found[place].columns.size() + gathered_.size(), *object});
    }
    gathered_.push_back({row.Text(at_[kTabela]), std::move(column), row.Text(at_[kTipo]), row.Text(at_[kPrecisao]),
                         row.Text(at_[kEscala]), row.Text(at_[kNulo]), std::move(default_object),
                         row.Number(at_[kOrdem]).value_or(0), row.Number(at_[kIdentidade]) == 1,
                         row.Number(at_[kCalculada]) == 1});
  }

  // A default whose definition was too long to come with its column.
  struct LongDefinition {
    std::size_t table;   // its place in found
    std::size_t column;  // its place in the table's columns
    std::int64_t object_id;
  };

  std::vector<CatalogTable> found;
  std::vector<LongDefinition> long_definitions;

 private:
  enum Place { kK, kEsquema, kTabela, kColuna, kTipo, kPrecisao, kEscala, kNulo, kIdentidade, kCalculada, kOrdem,
               kPadrao, kDono, kDefinicao, kDefinicaoLonga };
  static constexpr std::array<const char*, 15> kFields = {
      "k",         "esquema_id", "Tabela", "Coluna", "Tipo",      "Precisao", "Escala",        "Nulo",
      "Identidade", "Calculada", "Ordem",  "Padrao", "Dono", "Definicao", "DefinicaoLonga"};
  std::array<std::size_t, 15> at_{};
  std::size_t gathering_ = 0;       // the table whose columns are gathered
  CatalogColumns gathered_;
};

}  // namespace

// A column lookup sent, and the tables it was sent for.
class OdbcCatalog::ColumnLookup {
 public:
  ColumnLookup(odbc::Connection& connection, const std::vector<TableName>& tables, const DatabaseFacts& facts)
      : connection_(connection), tables_(tables), rows_(std::make_shared<CatalogRows>(tables.size())),
        call_(connection.SendInto(ColumnCatalogStatement(tables.size(), facts), Parameters(tables), rows_)) {}

  bool IsFor(const std::vector<TableName>& tables) const { return tables == tables_; }

  std::vector<CatalogTable> Answer() {
    call_.Wait();
    rows_->Finish();
    for (const auto& missing : rows_->long_definitions) {
      const odbc::ResultSet text = connection_.Execute("SELECT OBJECT_DEFINITION(CONVERT(int, ?)) AS Definicao",
                                                       {std::to_string(missing.object_id)});
      auto& default_object = rows_->found.at(missing.table).columns.at(missing.column).default_object;
      if (default_object) default_object->text = text.Empty() ? std::nullopt : text.Field(0, "Definicao");
    }
    return std::move(rows_->found);
  }

 private:
  static std::vector<std::string> Parameters(const std::vector<TableName>& tables) {
    CheckCount(tables.size());
    std::vector<std::string> parameters;
    parameters.reserve(tables.size() * 2);
    for (const auto& table : tables) {
      parameters.push_back(table.schema);
      parameters.push_back(table.table);
    }
    return parameters;
  }

  odbc::Connection& connection_;
  std::vector<TableName> tables_;
  std::shared_ptr<CatalogRows> rows_;
  odbc::PendingCall call_;
};

OdbcCatalog::~OdbcCatalog() = default;

void OdbcCatalog::AskAhead(const std::vector<TableName>& tables) {
  if (tables.empty()) return;
  asked_ = std::make_unique<ColumnLookup>(connection_, tables, facts_);
}

std::vector<CatalogTable> OdbcCatalog::Columns(const std::vector<TableName>& tables) {
  if (tables.empty()) return {};
  std::unique_ptr<ColumnLookup> lookup = std::move(asked_);
  // A lookup sent ahead for other tables still runs first; its answer is dropped.
  if (!lookup || !lookup->IsFor(tables)) lookup = std::make_unique<ColumnLookup>(connection_, tables, facts_);
  return lookup->Answer();
}

std::vector<TableName> OdbcCatalog::UserTables() {
  const std::string schema = std::string(SchemaName(facts_)) + "(uid)";
  const auto result = connection_.Execute("SELECT " + Named(schema, facts_) + " AS esquema, " +
                                          Named("name", facts_) + " AS nome FROM sysobjects WHERE xtype = 'U' " +
                                          "ORDER BY " + schema + ", name");
  std::vector<TableName> tables;
  for (std::size_t row = 0; row < result.rows.size(); ++row) {
    TableName table{result.Field(row, "esquema").value_or(""), result.Field(row, "nome").value_or("")};
    if (facts_.names_ignore_case && table.schema == "DBO") table.schema = kDefaultSchema;
    tables.push_back(std::move(table));
  }
  return tables;
}

void OdbcCatalog::Close() { connection_.Close(); }

}  // namespace vormeta
