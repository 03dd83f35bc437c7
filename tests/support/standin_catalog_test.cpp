// The stand-in's catalog of SQL Server 2005 and later (tests/tds_standin/fixtures-real,
// described in its README), seen through unixODBC and FreeTDS as the program sees it:
// schemas, alias, CLR and MAX types, sys views, a case-sensitive database, and what
// SQL Server 2000 refuses.
#include <gtest/gtest.h>
// clang-format off
#include "windows_api.h"
#include <sql.h>
#include <sqlext.h>
// clang-format on

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "failure.h"
#include "odbc_client.h"
#include "standin_server.h"

namespace vormeta::testing {
namespace {

using odbc::Connection;
using odbc::ResultSet;

constexpr const char* kSql2000 = "8.00.2039";

StandinOptions RealOptions(const char* tds_version, const char* version = "15.0.2000.5") {
  StandinOptions options;
  options.tds_version = tds_version;
  options.version = version;
  options.fixtures_dir =
      (std::filesystem::path(__FILE__).parent_path().parent_path() / "tds_standin" / "fixtures-real").string();
  return options;
}

// Each row as "a|b|c", NULL as "NULL"; the first `fields` columns only when given.
std::vector<std::string> Rows(const ResultSet& result, std::size_t fields = 0) {
  std::vector<std::string> rows;
  for (const auto& row : result.rows) {
    std::string line;
    const std::size_t count = fields ? std::min(fields, row.size()) : row.size();
    for (std::size_t i = 0; i < count; ++i) line += (i ? "|" : "") + row[i].value_or("NULL");
    rows.push_back(line);
  }
  return rows;
}

std::vector<std::string> Asked(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::string> values;
  for (const auto& row : rows) values.insert(values.end(), row.begin(), row.end());
  return values;
}

// "(SELECT 1 AS k, ? AS a, ? AS b UNION ALL SELECT 2, ?, ? ...)" for the names asked.
std::string ConstantRows(int count, const std::vector<std::string>& names) {
  std::string rows;
  for (int k = 1; k <= count; ++k) {
    rows += k == 1 ? "SELECT 1 AS k" : " UNION ALL SELECT " + std::to_string(k);
    for (const auto& name : names) rows += k == 1 ? ", ? AS " + name : ", ?";
  }
  return rows;
}

enum class Server { k2005, k2000 };

// The program's column catalog: every column of the tables asked, and one row of
// NULLs for a table that is not there (esquema_id says whether its schema is).
std::string ColumnCatalog(int tables, bool case_sensitive = false, Server server = Server::k2005) {
  const std::string upper_open = case_sensitive ? "" : "UPPER(";
  const std::string upper_close = case_sensitive ? "" : ")";
  const std::string schema_id = server == Server::k2005 ? "SCHEMA_ID" : "USER_ID";
  return "SELECT p.k AS k, " + schema_id + "(p.esquema) AS esquema_id, " + upper_open + "o.name" + upper_close +
         " AS Tabela, " + upper_open + "c.name" + upper_close +
         " AS Coluna, UPPER(t.name) AS Tipo, c.prec AS Precisao, c.scale AS Escala, "
         "CASE c.isnullable WHEN 1 THEN 'NULL' WHEN 0 THEN 'NOT NULL' END AS Nulo, "
         "CASE WHEN c.status & 128 = 128 THEN 1 ELSE 0 END AS Identidade, c.iscomputed AS Calculada, "
         "c.colid AS Ordem, d.name AS Padrao, CASE WHEN d.parent_obj > 0 THEN 1 ELSE 0 END AS Restricao, " +
         (server == Server::k2005 ? "OBJECT_DEFINITION(d.id)" : "m.text") + " AS Definicao FROM (" +
         ConstantRows(tables, {"esquema", "nome"}) +
         ") p LEFT JOIN (sysobjects o JOIN syscolumns c ON c.id = o.id JOIN systypes t ON t.xusertype = "
         "CASE WHEN c.xtype = 240 THEN c.xusertype ELSE c.xtype END) ON o.name = p.nome AND o.uid = " +
         schema_id + "(p.esquema) AND o.xtype = 'U' LEFT JOIN sysobjects d ON d.id = c.cdefault AND d.xtype = 'D' " +
         (server == Server::k2005 ? "" : "LEFT JOIN syscomments m ON m.id = d.id AND m.colid = 1 ") +
         "ORDER BY p.k, o.name, c.name";
}

class RealCatalogTest : public ::testing::TestWithParam<const char*> {
 protected:
  StandinServer server_{RealOptions(GetParam())};
};

std::string TdsName(const ::testing::TestParamInfo<const char*>& info) {
  std::string name = std::string("Tds") + info.param;
  name.erase(std::remove(name.begin(), name.end(), '.'), name.end());
  return name;
}

INSTANTIATE_TEST_SUITE_P(TdsVersions, RealCatalogTest, ::testing::Values("7.4", "7.1"), TdsName);

TEST_P(RealCatalogTest, ColumnCatalogGivesEachColumnItsBaseTypeIdentityAndDefault) {
  Connection db(server_.ConnectionString("Amostra"));
  const auto asked = Asked({{"dbo", "tipos"}, {"dbo", "ID_TINY"}, {"dbo", "ID_SMALL"}, {"dbo", "ID_BIG"},
                            {"dbo", "ID_DEC"}, {"dbo", "ID_NUM"}});
  // k|esquema_id|Tabela|Coluna|Tipo|Precisao|Escala|Nulo|Identidade|Calculada|Ordem|Padrao|Restricao|Definicao
  const std::vector<std::string> expected = {
      "1|1|TIPOS|APELIDO|NVARCHAR|50|NULL|NULL|0|0|6|NULL|0|NULL",  // alias NomeCurto
      "1|1|TIPOS|ATIVO|BIT|1|0|NOT NULL|0|0|5|DF_TIPOS_ATIVO|1|((1))",  // alias Flag
      "1|1|TIPOS|CHAVE|UNIQUEIDENTIFIER|16|NULL|NOT NULL|0|0|22|DF__TIPOS__CHAVE__4E5F6A7B|1|(newid())",
      "1|1|TIPOS|CRIADO|DATETIME|23|3|NULL|0|0|25|DF__TIPOS__CRIADO__5C6D7E8F|1|(getdate())",
      "1|1|TIPOS|DADOS|VARBINARY|-1|NULL|NULL|0|0|12|NULL|0|NULL",
      "1|1|TIPOS|DESCONTO|NUMERIC|14|3|NULL|0|1|24|NULL|0|NULL",
      "1|1|TIPOS|DIA|DATE|10|0|NULL|0|0|14|NULL|0|NULL",
      "1|1|TIPOS|DOC|CHAR|11|NULL|NULL|0|0|4|NULL|0|NULL",  // alias CPF
      "1|1|TIPOS|FATOR|REAL|24|NULL|NULL|0|0|21|NULL|0|NULL",
      "1|1|TIPOS|FORMA|GEOMETRY|-1|NULL|NULL|0|0|8|NULL|0|NULL",
      "1|1|TIPOS|FUSO|DATETIMEOFFSET|34|7|NULL|0|0|17|NULL|0|NULL",
      "1|1|TIPOS|HORA|TIME|16|7|NULL|0|0|15|NULL|0|NULL",
      "1|1|TIPOS|ID|INT|10|0|NOT NULL|1|0|1|NULL|0|NULL",
      "1|1|TIPOS|LOCAL|GEOGRAPHY|-1|NULL|NULL|0|0|9|NULL|0|NULL",
      "1|1|TIPOS|LOGIN|NVARCHAR|128|NULL|NOT NULL|0|0|3|NULL|0|NULL",  // sysname
      "1|1|TIPOS|MOMENTO|DATETIME2|23|3|NULL|0|0|16|NULL|0|NULL",
      "1|1|TIPOS|NO|HIERARCHYID|892|NULL|NULL|0|0|7|NULL|0|NULL",
      "1|1|TIPOS|NOME|NVARCHAR|60|NULL|NULL|0|0|2|NULL|0|NULL",
      "1|1|TIPOS|NOTAS|NTEXT|1073741823|NULL|NULL|0|0|18|NULL|0|NULL",
      "1|1|TIPOS|NTEXTO|NVARCHAR|-1|NULL|NULL|0|0|11|NULL|0|NULL",
      "1|1|TIPOS|PRECO|MONEY|19|4|NOT NULL|0|0|19|DF__TIPOS__PRECO__3A4B5C6D|1|((0))",
      "1|1|TIPOS|SENHA|VARCHAR|10|NULL|NOT NULL|0|0|27|NULL|0|NULL",
      "1|1|TIPOS|SITUACAO|CHAR|1|NULL|NOT NULL|0|0|26|DF_TIPOS_SITUACAO|1|('A')",
      "1|1|TIPOS|TAXA|SMALLMONEY|10|4|NOT NULL|0|0|20|DF_TIPOS_TAXA|1|((0))",
      "1|1|TIPOS|TEXTO|VARCHAR|-1|NULL|NULL|0|0|10|NULL|0|NULL",
      "1|1|TIPOS|VERSAO|TIMESTAMP|8|NULL|NOT NULL|0|0|23|NULL|0|NULL",
      "1|1|TIPOS|XMLDOC|XML|0|NULL|NULL|0|0|13|NULL|0|NULL",
      "2|1|ID_TINY|DESCR|VARCHAR|20|NULL|NULL|0|0|2|NULL|0|NULL",
      "2|1|ID_TINY|ID|TINYINT|3|0|NOT NULL|1|0|1|NULL|0|NULL",
      "3|1|ID_SMALL|DESCR|VARCHAR|20|NULL|NULL|0|0|2|NULL|0|NULL",
      "3|1|ID_SMALL|ID|SMALLINT|5|0|NOT NULL|1|0|1|NULL|0|NULL",
      "4|1|ID_BIG|DESCR|VARCHAR|20|NULL|NULL|0|0|2|NULL|0|NULL",
      "4|1|ID_BIG|ID|BIGINT|19|0|NOT NULL|1|0|1|NULL|0|NULL",
      "5|1|ID_DEC|DESCR|VARCHAR|20|NULL|NULL|0|0|2|NULL|0|NULL",
      "5|1|ID_DEC|ID|DECIMAL|10|0|NOT NULL|1|0|1|NULL|0|NULL",
      "6|1|ID_NUM|DESCR|VARCHAR|20|NULL|NULL|0|0|2|NULL|0|NULL",
      "6|1|ID_NUM|ID|NUMERIC|12|0|NOT NULL|1|0|1|NULL|0|NULL",
  };
  EXPECT_EQ(Rows(db.Execute(ColumnCatalog(6), asked)), expected);
}

TEST_P(RealCatalogTest, ColumnCatalogTellsMissingTablesAndSchemasApart) {
  Connection db(server_.ConnectionString("Amostra"));
  const auto asked = Asked({{"dbo", "NADA"},
                            {"Nada", "CLIENTES"},
                            {"vendas", "clientes"},
                            {"dbo", "CLIENTES"},
                            {"Vendas 2024", "Itens Pedido"},
                            {"Pessoas", "CLIENTES"}});
  // k|esquema_id|Tabela|Coluna|Tipo|Precisao|Escala|Nulo|Identidade
  const std::vector<std::string> expected = {
      "1|1|NULL|NULL|NULL|NULL|NULL|NULL|0",     // no such table in dbo
      "2|NULL|NULL|NULL|NULL|NULL|NULL|NULL|0",  // no such schema
      "3|5|CLIENTES|EMAIL|VARCHAR|120|NULL|NULL|0",
      "3|5|CLIENTES|ID|INT|10|0|NOT NULL|1",
      "3|5|CLIENTES|NOME|NVARCHAR|80|NULL|NOT NULL|0",
      "4|1|CLIENTES|CODIGO|INT|10|0|NOT NULL|0",
      "4|1|CLIENTES|NOME|VARCHAR|40|NULL|NULL|0",
      "5|7|ITENS PEDIDO|NUMERO|INT|10|0|NOT NULL|0",
      "5|7|ITENS PEDIDO|PREÇO UNITÁRIO|DECIMAL|12|2|NULL|0",
      "6|6|NULL|NULL|NULL|NULL|NULL|NULL|0",  // the schema exists, the table not in it
  };
  EXPECT_EQ(Rows(db.Execute(ColumnCatalog(6), asked), 9), expected);
}

struct QueryCase {
  const char* what;
  std::string sql;
  std::vector<std::string> parameters;
  std::vector<std::string> rows;
};

TEST_P(RealCatalogTest, StatementsAndFunctionsAnswerAsSqlServer2005Does) {
  const QueryCase cases[] = {
      {"the probe",
       "SELECT CONVERT(nvarchar(128), SERVERPROPERTY('ProductVersion')) AS versao, CONVERT(nvarchar(128), "
       "DATABASEPROPERTYEX(DB_NAME(), 'Collation')) AS ordenacao, (SELECT cmptlevel FROM master.dbo.sysdatabases "
       "WHERE name = DB_NAME()) AS nivel",
       {},
       {"15.0.2000.5|SQL_Latin1_General_CP1_CI_AS|150"}},
      {"named default objects",
       "SELECT name FROM sysobjects WHERE xtype = 'D' AND parent_obj = 0 AND uid = 1 AND name IN "
       "(N'QM_ZeroDefault', N'Dflt_Branco')",
       {},
       {"QM_ZeroDefault"}},
      {"user tables by schema, names sorted without regard to case",
       "SELECT SCHEMA_NAME(uid) AS esquema, name FROM sysobjects WHERE xtype = 'U' ORDER BY SCHEMA_NAME(uid), name",
       {},
       {"dbo|CLIENTES", "dbo|ID_BIG", "dbo|ID_DEC", "dbo|ID_NUM", "dbo|ID_SMALL", "dbo|ID_TINY", "dbo|TIPOS",
        "Pessoas|CONTATOS", "Vendas|CLIENTES", "Vendas 2024|Itens Pedido"}},
      {"a join on xtype gives alias, sysname and CLR columns a row per type of their storage",
       "SELECT c.name, t.name FROM sysobjects o JOIN syscolumns c ON c.id = o.id JOIN systypes t ON t.xtype = "
       "c.xtype WHERE o.name = ? AND c.name IN ('ID', 'DOC', 'NO') ORDER BY c.name, t.name",
       {"TIPOS"},
       {"DOC|char", "DOC|CPF", "ID|int", "NO|geography", "NO|geometry", "NO|hierarchyid"}},
      {"schemas, users (dbo) and types by id",
       "SELECT SCHEMA_ID(?), SCHEMA_NAME(7), USER_ID('dbo'), USER_NAME(1), TYPE_NAME(256), TYPE_NAME(257), "
       "TYPE_NAME(129)",
       {"VENDAS"},
       {"5|Vendas 2024|1|dbo|sysname|CPF|geometry"}},
      {"column properties and definitions",
       "SELECT COLUMNPROPERTY(101, 'id', 'IsIdentity'), COLUMNPROPERTY(101, 'NOME', 'IsIdentity'), "
       "COLUMNPROPERTY(101, 'DESCONTO', 'IsComputed'), COLUMNPROPERTY(101, 'NADA', 'IsIdentity'), "
       "OBJECT_DEFINITION(120), OBJECT_DEFINITION(101), DATABASEPROPERTYEX('Sensivel', 'Collation')",
       {},
       {"1|0|1|NULL|CREATE VIEW dbo.VW_TIPOS_TAXA WITH SCHEMABINDING AS SELECT TAXA FROM dbo.TIPOS|NULL|"
        "Latin1_General_CS_AS"}},
      {"sys.types",
       "SELECT name, system_type_id, user_type_id, schema_id, max_length, precision, scale, is_user_defined, "
       "is_assembly_type FROM sys.types WHERE name IN ('sysname', 'CPF', 'hierarchyid', 'xml', 'decimal') "
       "ORDER BY user_type_id",
       {},
       {"decimal|106|106|4|17|38|38|0|0", "hierarchyid|240|128|4|892|0|0|0|1", "xml|241|241|4|-1|0|0|0|0",
        "sysname|231|256|4|256|0|0|0|0", "CPF|175|257|1|11|0|0|1|0"}},
      {"sys.columns",
       "SELECT c.name, c.system_type_id, c.user_type_id, c.max_length, c.precision, c.scale, c.is_nullable, "
       "c.is_identity, c.is_computed, OBJECT_NAME(c.default_object_id) FROM sys.columns c JOIN sys.objects o ON "
       "o.object_id = c.object_id WHERE o.name = 'TIPOS' AND c.name IN ('ID', 'LOGIN', 'TEXTO', 'HORA', "
       "'DESCONTO', 'TAXA') ORDER BY c.column_id",
       {},
       {"ID|56|56|4|10|0|0|1|0|NULL", "LOGIN|231|256|256|0|0|0|0|0|NULL", "TEXTO|167|167|-1|0|0|1|0|0|NULL",
        "HORA|41|41|5|16|7|1|0|0|NULL", "TAXA|122|122|4|10|4|0|0|0|DF_TIPOS_TAXA",
        "DESCONTO|108|108|9|14|3|1|0|1|NULL"}},
      {"constraints, modules and row counts",
       "SELECT 'D', name, parent_column_id, definition FROM sys.default_constraints WHERE name LIKE 'DF_TIPOS%' "
       "UNION ALL SELECT 'C', name, parent_column_id, definition FROM sys.check_constraints "
       "UNION ALL SELECT 'M', OBJECT_NAME(object_id), is_schema_bound, definition FROM sys.sql_modules "
       "UNION ALL SELECT 'P', OBJECT_NAME(object_id), index_id, rows FROM sys.partitions WHERE object_id IN (101, "
       "108) ORDER BY 1, 2",
       {},
       {"C|CK_TIPOS_SENHA|27|([SENHA]<>'')", "D|DF_TIPOS_ATIVO|5|((1))", "D|DF_TIPOS_SITUACAO|26|('A')",
        "D|DF_TIPOS_TAXA|20|((0))", "M|QM_ZeroDefault|0|CREATE DEFAULT QM_ZeroDefault AS 0",
        "M|VW_TIPOS_TAXA|1|CREATE VIEW dbo.VW_TIPOS_TAXA WITH SCHEMABINDING AS SELECT TAXA FROM dbo.TIPOS",
        "P|CLIENTES|0|3", "P|TIPOS|1|4", "P|TIPOS|2|4"}},
  };
  Connection db(server_.ConnectionString("Amostra"));
  for (const auto& c : cases) EXPECT_EQ(Rows(db.Execute(c.sql, c.parameters)), c.rows) << c.what;
}

// What depends on the columns asked, in one statement as the program sends it on 2005 and later.
TEST_P(RealCatalogTest, RiskStatementFindsStatisticsIncludedColumnsAndExpressionDependencies) {
  const std::string sql =
      "WITH p AS (" + ConstantRows(6, {"esquema", "tabela", "coluna"}) +
      "), alvo AS (SELECT p.k AS k, o.object_id AS objeto, c.column_id AS coluna FROM p JOIN sys.objects o ON "
      "o.name = p.tabela AND o.schema_id = SCHEMA_ID(p.esquema) AND o.type = 'U' JOIN sys.columns c ON "
      "c.object_id = o.object_id AND c.name = p.coluna) "
      "SELECT a.k AS k, 'I' AS tipo, i.name AS nome, CASE WHEN i.is_primary_key = 1 THEN 'PK' END AS detalhe, "
      "ic.is_included_column AS incluida FROM alvo a JOIN sys.index_columns ic ON ic.object_id = a.objeto AND "
      "ic.column_id = a.coluna JOIN sys.indexes i ON i.object_id = ic.object_id AND i.index_id = ic.index_id "
      "UNION ALL SELECT a.k, 'S', s.name, NULL, NULL FROM alvo a JOIN sys.stats_columns sc ON sc.object_id = "
      "a.objeto AND sc.column_id = a.coluna JOIN sys.stats s ON s.object_id = sc.object_id AND s.stats_id = "
      "sc.stats_id WHERE s.user_created = 1 "
      "UNION ALL SELECT a.k, 'F', OBJECT_NAME(f.constraint_object_id), OBJECT_NAME(f.parent_object_id), NULL FROM "
      "alvo a JOIN sys.foreign_key_columns f ON (f.parent_object_id = a.objeto AND f.parent_column_id = a.coluna) "
      "OR (f.referenced_object_id = a.objeto AND f.referenced_column_id = a.coluna) "
      "UNION ALL SELECT a.k, 'D', v.name, v.type, NULL FROM alvo a JOIN sys.sql_expression_dependencies d ON "
      "d.referenced_id = a.objeto AND d.referenced_minor_id = a.coluna JOIN sys.objects v ON v.object_id = "
      "d.referencing_id WHERE d.is_schema_bound_reference = 1 AND v.type IN ('V', 'FN', 'IF', 'TF') "
      "UNION ALL SELECT a.k, 'C', k.name, k.definition, NULL FROM alvo a JOIN sys.check_constraints k ON "
      "k.parent_object_id = a.objeto AND k.parent_column_id IN (0, a.coluna) "
      "UNION ALL SELECT a.k, 'K', cc.name, cc.definition, NULL FROM alvo a JOIN sys.computed_columns cc ON "
      "cc.object_id = a.objeto "
      "ORDER BY k, tipo, nome";
  const auto asked = Asked({{"dbo", "TIPOS", "ID"},
                            {"dbo", "tipos", "nome"},
                            {"dbo", "TIPOS", "APELIDO"},
                            {"dbo", "TIPOS", "SENHA"},
                            {"dbo", "TIPOS", "TAXA"},
                            {"dbo", "TIPOS", "PRECO"}});
  // Every column of TIPOS sees its computed column DESCONTO (K); the program reads its definition.
  const std::vector<std::string> expected = {
      "1|F|FK_CONTATOS_TIPOS|CONTATOS|NULL",  // referenced by Pessoas.CONTATOS
      "1|I|PK_TIPOS|PK|0",
      "1|K|DESCONTO|([PRECO]*(0.9))|NULL",
      "2|I|IX_TIPOS_NOME|NULL|0",  // its auto-created statistics are not user_created
      "2|K|DESCONTO|([PRECO]*(0.9))|NULL",
      "3|I|IX_TIPOS_NOME|NULL|1",  // an included column, not in sysindexkeys
      "3|K|DESCONTO|([PRECO]*(0.9))|NULL",
      "4|C|CK_TIPOS_SENHA|([SENHA]<>'')|NULL",
      "4|K|DESCONTO|([PRECO]*(0.9))|NULL",
      "4|S|ST_TIPOS_SENHA|NULL|NULL",
      "5|D|VW_TIPOS_TAXA|V |NULL",  // known only to sys.sql_expression_dependencies
      "5|K|DESCONTO|([PRECO]*(0.9))|NULL",
      "6|K|DESCONTO|([PRECO]*(0.9))|NULL",
  };
  Connection db(server_.ConnectionString("Amostra"));
  EXPECT_EQ(Rows(db.Execute(sql, asked)), expected);
  const ResultSet keys = db.Execute("SELECT COUNT(*) FROM sysindexkeys WHERE id = 101 AND indid = 2");
  EXPECT_EQ(Rows(keys), std::vector<std::string>{"1"});  // the included column stays out
}

TEST_P(RealCatalogTest, CaseSensitiveDatabaseComparesNamesWithTheirCase) {
  Connection db(server_.ConnectionString("Sensivel"));
  const auto asked = Asked({{"dbo", "Clientes"}, {"dbo", "CLIENTES"}, {"dbo", "clientes"}, {"DBO", "Clientes"}});
  const std::vector<std::string> expected = {
      "1|1|Clientes|Ativo|INT|10|0|NOT NULL|0|0|3|df_Clientes_Ativo|1|((0))",
      "1|1|Clientes|Codigo|INT|10|0|NOT NULL|0|0|1|NULL|0|NULL",
      "1|1|Clientes|Nome|VARCHAR|40|NULL|NULL|0|0|2|NULL|0|NULL",
      "2|1|CLIENTES|CODIGO|INT|10|0|NOT NULL|0|0|1|NULL|0|NULL",
      "3|1|NULL|NULL|NULL|NULL|NULL|NULL|0|NULL|NULL|NULL|0|NULL",
      "4|NULL|NULL|NULL|NULL|NULL|NULL|NULL|0|NULL|NULL|NULL|0|NULL",  // the schema is dbo, not DBO
  };
  EXPECT_EQ(Rows(db.Execute(ColumnCatalog(4, true), asked)), expected);
  EXPECT_EQ(Rows(db.Execute("SELECT COUNT(*) FROM Clientes WHERE Nome = ?", {"ana"})),
            std::vector<std::string>{"1"});
  const Failure wrong_case = [&] {
    try {
      db.Execute("SELECT COUNT(*) FROM clientes");
    } catch (const Failure& failure) {
      return failure;
    }
    return Failure(0, "");
  }();
  EXPECT_EQ(wrong_case.Number(), 208);
}

// Every result set of one statement, each a list of "a|b" rows, through raw
// ODBC (our layer reads the first only); the parameters bound as text.
std::vector<std::vector<std::string>> ResultSets(const std::string& connection, const std::string& sql,
                                                 const std::vector<std::string>& parameters) {
  std::vector<std::vector<std::string>> sets;
  SQLHENV env = SQL_NULL_HANDLE;
  SQLHDBC dbc = SQL_NULL_HANDLE;
  SQLHSTMT stmt = SQL_NULL_HANDLE;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  std::string text = connection;
  std::vector<std::string> values = parameters;
  std::vector<SQLLEN> lengths(values.size(), SQL_NTS);
  if (SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS, nullptr, 0,
                                     nullptr, SQL_DRIVER_NOPROMPT))) {
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    for (std::size_t i = 0; i < values.size(); ++i) {
      SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 200, 0,
                       values[i].data(), static_cast<SQLLEN>(values[i].size() + 1), &lengths[i]);
    }
    std::string statement = sql;
    SQLRETURN rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(statement.data()), SQL_NTS);
    for (int set = 0; set < 16 && SQL_SUCCEEDED(rc); ++set) {
      SQLSMALLINT columns = 0;
      SQLNumResultCols(stmt, &columns);
      if (columns > 0) {
        sets.emplace_back();
        for (int row = 0; row < 1000 && SQL_SUCCEEDED(SQLFetch(stmt)); ++row) {
          std::string line;
          for (SQLUSMALLINT column = 1; column <= columns; ++column) {
            char buffer[256] = {};
            SQLLEN indicator = 0;
            SQLGetData(stmt, column, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
            line += (column > 1 ? "|" : "") + (indicator == SQL_NULL_DATA ? std::string("NULL") : buffer);
          }
          sets.back().push_back(line);
        }
      }
      rc = SQLMoreResults(stmt);
    }
    EXPECT_EQ(rc, SQL_NO_DATA) << sql;
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
  } else {
    ADD_FAILURE() << "no connection: " << connection;
  }
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return sets;
}

TEST_P(RealCatalogTest, ScansInOneBatchGiveOneResultSetEach) {
  const std::string vendas =
      "SELECT COUNT(*) AS linhas, SUM(CASE WHEN [EMAIL] IS NULL THEN 1 ELSE 0 END) AS c1_nulos, "
      "MAX(LEN([NOME])) AS c2_maior FROM [Vendas].[CLIENTES]";
  const std::string tipos =
      "SELECT COUNT(*) AS linhas, SUM(CASE WHEN LEN([SENHA]) > 8 THEN 1 ELSE 0 END) AS c1_excede, "
      "SUM(CASE WHEN LEN([NOME]) > 40 THEN 1 ELSE 0 END) AS c2_excede, "
      "SUM(CASE WHEN [SITUACAO] = ? THEN 1 ELSE 0 END) AS c3_iguais FROM [dbo].[TIPOS]";
  const std::vector<std::vector<std::string>> expected = {{"3|1|10"}, {"4|1|2|3"}};
  for (const char* separator : {";", "\n", ";\r\n"}) {
    const std::string batch = vendas + separator + tipos;
    EXPECT_EQ(ResultSets(std::string(server_.ConnectionString("Amostra").View()), batch, {"a"}), expected) << batch;
  }
  const std::string log = server_.SentLog();
  EXPECT_NE(log.find("sp_executesql: SELECT COUNT(*) AS linhas"), std::string::npos) << log;
}

struct RefusalCase {
  const char* sql;
  long error;
  const char* text;
};

// SQL Server 2000 has neither the sys views nor the functions of schemas and definitions.
TEST(RealCatalog2000Test, SysViewsAndSchemaFunctionsAreRefusedAndTheCompatibilityViewsAnswer) {
  StandinServer server(RealOptions(DefaultTdsVersion().c_str(), kSql2000));
  Connection db(server.ConnectionString("Amostra"));
  const RefusalCase cases[] = {
      {"SELECT name FROM sys.objects", 208, "Invalid object name 'sys.objects'."},
      {"SELECT COUNT(*) FROM [sys].[columns] c", 208, "Invalid object name 'sys.columns'."},
      {"SELECT SCHEMA_ID('dbo')", 195, "'SCHEMA_ID' is not a recognized built-in function name."},
      {"SELECT OBJECT_DEFINITION(112) FROM sys.objects", 195,
       "'OBJECT_DEFINITION' is not a recognized built-in function name."},
  };
  for (const auto& c : cases) {
    try {
      db.Execute(c.sql);
      ADD_FAILURE() << "accepted: " << c.sql;
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.Number(), c.error) << c.sql;
      EXPECT_EQ(failure.Description(), std::string("[FreeTDS][SQL Server]") + c.text) << c.sql;
    }
  }
  const auto asked = Asked({{"Vendas", "CLIENTES"}, {"dbo", "TIPOS"}});
  const ResultSet columns = db.Execute(ColumnCatalog(2, false, Server::k2000), asked);
  ASSERT_EQ(columns.rows.size(), 30u);
  EXPECT_EQ(Rows(columns).front(), "1|5|CLIENTES|EMAIL|VARCHAR|120|NULL|NULL|0|0|3|NULL|0|NULL");
  EXPECT_EQ(Rows(columns)[4], "2|1|TIPOS|ATIVO|BIT|1|0|NOT NULL|0|0|5|DF_TIPOS_ATIVO|1|((1))");
}

}  // namespace
}  // namespace vormeta::testing
