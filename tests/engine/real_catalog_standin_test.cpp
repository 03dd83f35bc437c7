// The comparison against catalogs as SQL Server 2005 and later have them
// (the stand-in's Amostra and Sensivel): alias types, sysname, CLR types,
// MAX, identity columns of every type, 2005's default texts, a collation
// that tells names apart by case.
#include <gtest/gtest.h>

#include <map>

#include "compare_over_odbc.h"
#include "dictionary_export.h"
#include "install_dir.h"
#include "standin_server.h"

namespace vormeta {
namespace {

using testing::DictLine;
using testing::InstallDirFixture;
using testing::Quoted;
using testing::ScopedHome;
using testing::StandinOptions;
using testing::StandinServer;
using testing::WithGo;

// dbo.TIPOS as a careful DBA describes it: each column by the type it is
// stored as, MAX lengths in the three ways the dictionary may write them.
const std::vector<std::vector<std::string>> kTipos = {
    {"ID", "INT IDENTITY", "10", "0", "NOT NULL", ""},   {"NOME", "NVARCHAR", "60", "", "NULL", ""},
    {"LOGIN", "NVARCHAR", "128", "", "NOT NULL", ""},    {"DOC", "CHAR", "11", "", "NULL", ""},
    {"ATIVO", "BIT", "1", "0", "NOT NULL", "((1))"},     {"APELIDO", "NVARCHAR", "50", "", "NULL", ""},
    {"NO", "HIERARCHYID", "", "", "NULL", ""},           {"FORMA", "GEOMETRY", "", "", "NULL", ""},
    {"LOCAL", "GEOGRAPHY", "", "", "NULL", ""},          {"TEXTO", "VARCHAR", "MAX", "", "NULL", ""},
    {"NTEXTO", "NVARCHAR", "max", "", "NULL", ""},       {"DADOS", "VARBINARY", "-1", "", "NULL", ""},
    {"XMLDOC", "XML", "", "", "NULL", ""},               {"DIA", "DATE", "", "", "NULL", ""},
    {"HORA", "TIME", "16", "7", "NULL", ""},             {"MOMENTO", "DATETIME2", "27", "3", "NULL", ""},
    {"FUSO", "DATETIMEOFFSET", "34", "7", "NULL", ""},   {"NOTAS", "NTEXT", "", "", "NULL", ""},
    {"PRECO", "MONEY", "", "", "NOT NULL", "((0))"},     {"TAXA", "SMALLMONEY", "", "", "NOT NULL", "((0))"},
    {"FATOR", "REAL", "", "", "NULL", ""},               {"CHAVE", "UNIQUEIDENTIFIER", "", "", "NOT NULL", "(newid())"},
    {"VERSAO", "TIMESTAMP", "", "", "NOT NULL", ""},     {"DESCONTO", "NUMERIC", "14", "3", "NULL", ""},
    {"CRIADO", "DATETIME", "", "", "NULL", ""},          {"SITUACAO", "CHAR", "1", "", "NOT NULL", "('A')"},
    {"SENHA", "VARCHAR", "10", "", "NOT NULL", ""},
};

// TIPOS with some of its columns described otherwise.
std::string TiposWith(const std::map<std::string, std::vector<std::string>>& changed) {
  // Builds the dbo.TIPOS dictionary in kTipos order, one DictLine per column. The changed map only
  // swaps rows in place, so the log and script follow kTipos order, not the map's alphabetical
  // order.
  std::string dictionary;
  for (auto column : kTipos) {
    // A replacement row replaces all six fields, so its first element must repeat the column name.
    // A key that names no kTipos column is never written, so a new column needs its own DictLine.
    if (const auto found = changed.find(column[0]); found != changed.end()) column = found->second;
    // The table is written without a schema, so each line describes TIPOS in dbo.
    dictionary += DictLine("TIPOS", column[0], column[1], column[2], column[3], column[4], column[5]);
  }
  return dictionary;
}

// Each test gets its own StandinServer built from the VORMETA_REAL_FIXTURES folder, a fresh
// install folder with a scripts folder, and VORMETA_HOME pointed at that folder. Every database
// the tests name must be one the server serves from those fixtures.
class RealCatalogStandin : public ::testing::Test {
 protected:
  // server_ is still null while dir_ and home_ are built; the server is created only here, in the
  // constructor body.
  RealCatalogStandin() {
    StandinOptions options;
    options.fixtures_dir = VORMETA_REAL_FIXTURES;
    server_ = std::make_unique<StandinServer>(options);
  }
  // Writes the dictionary as Windows-1252, then runs the whole comparison against the named
  // database. Tests read the outcome afterwards through dir_.Log() and dir_.Script().
  void Compare(const std::string& database, const std::string& dictionary) {
    dir_.WriteDictionary(dictionary);
    testing::CompareOverOdbc(server_->SectionName(), database, server_->Password());
  }
  // The expected log opens with the header naming the database and the server's section; each
  // message then follows, quoted and ended with CR LF by Quoted.
  std::string LogOf(const std::string& database, const std::vector<std::string>& messages) const {
    std::vector<std::string> all = {"Comparando banco de dados " + database + " no servidor " +
                                    server_->SectionName() + " com Dicionário de dados Padrão"};
    all.insert(all.end(), messages.begin(), messages.end());
    return Quoted(all);
  }
  // Opens a catalog straight over ODBC as sa, with the server's password and the wait limits in
  // effect. Tests use it to query or export without running a comparison.
  std::unique_ptr<OdbcCatalog> Catalog(const std::string& database) const {
    return std::make_unique<OdbcCatalog>(SqlServerConnectionString(server_->SectionName(), database, "sa",
                                                                   testing::AsSecret(server_->Password())),
                                         WaitLimitsInEffect(), nullptr);
  }
  std::unique_ptr<StandinServer> server_;
  InstallDirFixture dir_;
  // Members are built in the order they are declared, so dir_ exists before home_ reads its path;
  // moving home_ above dir_ would read a folder not yet made.
  ScopedHome home_{dir_.Path()};
};

// Each column once, as the type it is stored as: nothing differs, and the
// table has no more columns than the dictionary.
TEST_F(RealCatalogStandin, ADatabasesOwnDescriptionFindsNothing) {
  // Besides TIPOS, the ID_TINY and ID_DEC identity tables are described column for column, so the
  // log holds only one Processando line per table and the script stays empty.
  Compare("Amostra", TiposWith({}) + DictLine("ID_TINY", "ID", "TINYINT IDENTITY", "3", "0", "NOT NULL", "") +
                         DictLine("ID_TINY", "DESCR", "VARCHAR", "20", "", "NULL", "") +
                         DictLine("ID_DEC", "ID", "DECIMAL IDENTITY", "10", "0", "NOT NULL", "") +
                         DictLine("ID_DEC", "DESCR", "VARCHAR", "20", "", "NULL", ""));
  EXPECT_EQ(dir_.Log(), LogOf("Amostra", {"Processando tabela TIPOS", "Processando tabela ID_TINY",
                                          "Processando tabela ID_DEC"}));
  EXPECT_EQ(dir_.Script(), "");
}

// A size is compared only where the type has one; MAX is the catalog's -1.
TEST_F(RealCatalogStandin, SizesWhereTheTypeHasOneAndMax) {
  // Of these changes, only NOME, DOC, TEXTO and HORA are expected to produce lines. MOMENTO with
  // precision 0 but the same scale, PRECO with a size on MONEY, and ID as BIGINT IDENTITY produce
  // none, and ID_DEC lists only ID.
  Compare("Amostra", TiposWith({{"TEXTO", {"TEXTO", "VARCHAR", "8000", "", "NULL", ""}},
                                {"NOME", {"NOME", "NVARCHAR", "MAX", "", "NULL", ""}},
                                {"HORA", {"HORA", "TIME", "16", "3", "NULL", ""}},
                                {"MOMENTO", {"MOMENTO", "DATETIME2", "0", "3", "NULL", ""}},
                                {"PRECO", {"PRECO", "MONEY", "19", "4", "NOT NULL", "((0))"}},
                                {"ID", {"ID", "BIGINT IDENTITY", "19", "0", "NOT NULL", ""}},
                                {"DOC", {"DOC", "CHAR", "14", "", "NULL", ""}}}) +
                         DictLine("ID_DEC", "ID", "DECIMAL IDENTITY", "12", "0", "NOT NULL", ""));
  // HORA's line reports 16 against 16 because only its scale changed, from 7 to 3. The
  // extra-columns line for ID_DEC comes before its column's line.
  EXPECT_EQ(dir_.Log(),
            LogOf("Amostra",
                  {"Processando tabela TIPOS",
                   "Coluna NOME com precisão MAX no dicionário de dados e com precisão 60  no banco de dados.",
                   "Coluna DOC com precisão 14 no dicionário de dados e com precisão 11  no banco de dados.",
                   "Coluna TEXTO com precisão 8000 no dicionário de dados e com precisão MAX  no banco de dados.",
                   "Coluna HORA com precisão 16 no dicionário de dados e com precisão 16  no banco de dados.",
                   "Processando tabela ID_DEC", "Tabela ID_DEC tem mais colunas do que existe no Dicionario.",
                   "Coluna ID com precisão 12 no dicionário de dados e com precisão 10  no banco de dados."}));
  // The HORA difference is fixed as TIME(3) here even though its log line shows equal precisions.
  // The ID_DEC statement keeps NOT NULL, while the TIPOS columns marked NULL get no nullability.
  EXPECT_EQ(dir_.Script(), WithGo({"Alter table TIPOS alter column NOME NVARCHAR(MAX)",
                                   "Alter table TIPOS alter column DOC CHAR(14)",
                                   "Alter table TIPOS alter column TEXTO VARCHAR(8000)",
                                   "Alter table TIPOS alter column HORA TIME(3)",
                                   "Alter table ID_DEC alter column ID DECIMAL(12,0) NOT NULL"}));
}

// Where the collation tells case apart, names are the dictionary's as it
// writes them, matched exactly, and the catalog's as it spells them.
TEST_F(RealCatalogStandin, ACaseSensitiveDatabaseMatchesNamesExactly) {
  // On Sensivel, Clientes and CLIENTES are two tables that both exist, and clientes is missing.
  // Each dictionary name is matched by its exact spelling.
  Compare("Sensivel", DictLine("Clientes", "Codigo", "INT", "10", "0", "NOT NULL", "") +
                          DictLine("Clientes", "Nome", "VARCHAR", "40", "", "NULL", "") +
                          DictLine("Clientes", "Ativo", "BIGINT", "19", "0", "NOT NULL", "") +
                          DictLine("CLIENTES", "CODIGO", "INT", "10", "0", "NOT NULL", "") +
                          DictLine("clientes", "codigo", "INT", "10", "0", "NOT NULL", ""));
  // CLIENTES logs only its Processando line, so its CODIGO matches; clientes is reported missing
  // and then created.
  EXPECT_EQ(dir_.Log(), LogOf("Sensivel", {"Processando tabela Clientes",
                                           "Coluna Ativo com tipo BIGINT no dicionário de dados e com tipo INT no "
                                           "banco de dados.",
                                           "Processando tabela CLIENTES",
                                           "Tabela clientes não encontrada no banco de dados.",
                                           "Criando tabela clientes"}));
  // Changing Ativo's type drops its default constraint first and then re-adds it with the
  // catalog's text ((0)), since the dictionary gives Ativo no default.
  EXPECT_EQ(dir_.Script(), WithGo({"ALTER TABLE Clientes DROP CONSTRAINT df_Clientes_Ativo",
                                   "Alter table Clientes alter column Ativo BIGINT NOT NULL",
                                   "ALTER TABLE Clientes ADD CONSTRAINT df_Clientes_Ativo DEFAULT ((0)) FOR Ativo",
                                   "Create table clientes(codigo INT NOT NULL)"}));
}

// Tables outside dbo named with their schema, in the dictionary and in every
// statement; a name without a schema is dbo's only; a table whose schema is
// missing is not created.
TEST_F(RealCatalogStandin, TablesOfSchemasAreComparedAndScriptedWithTheirSchema) {
  // Covers a bare dbo name, a schema-qualified name, a bracketed schema and table with spaces, an
  // explicit dbo prefix, a new table in an existing schema, and one whose schema Compras is
  // absent.
  Compare("Amostra", DictLine("CLIENTES", "CODIGO", "INT", "10", "0", "NOT NULL", "") +
                         DictLine("CLIENTES", "NOME", "VARCHAR", "40", "", "NULL", "") +
                         DictLine("CLIENTES", "EMAIL", "VARCHAR", "120", "", "NULL", "") +
                         DictLine("Vendas.CLIENTES", "ID", "INT IDENTITY", "10", "0", "NOT NULL", "") +
                         DictLine("Vendas.CLIENTES", "NOME", "NVARCHAR", "80", "", "NOT NULL", "") +
                         DictLine("Vendas.CLIENTES", "EMAIL", "VARCHAR", "200", "", "NULL", "") +
                         DictLine("[Vendas 2024].[Itens Pedido]", "NUMERO", "INT", "10", "0", "NOT NULL", "") +
                         DictLine("[Vendas 2024].[Itens Pedido]", "Preço Unitário", "DECIMAL", "14", "2", "NULL", "") +
                         DictLine("dbo.CONTATOS", "ID", "INT", "10", "0", "NOT NULL", "") +
                         DictLine("Pessoas.NOVA", "ID", "INT", "10", "0", "NOT NULL", "") +
                         DictLine("Compras.PEDIDOS", "ID", "INT", "10", "0", "NOT NULL", ""));
  // Log names are upper-cased and unbracketed; dbo.CONTATOS is logged without its dbo prefix.
  EXPECT_EQ(dir_.Log(),
            LogOf("Amostra",
                  {"Processando tabela CLIENTES", "Coluna EMAIL não existe no banco.",
                   "Processando tabela VENDAS.CLIENTES",
                   "Coluna EMAIL com precisão 200 no dicionário de dados e com precisão 120  no banco de dados.",
                   "Processando tabela VENDAS 2024.ITENS PEDIDO",
                   "Coluna PREÇO UNITÁRIO com precisão 14 no dicionário de dados e com precisão 12  no banco de dados.",
                   "Tabela CONTATOS não encontrada no banco de dados.", "Criando tabela CONTATOS",
                   "Tabela PESSOAS.NOVA não encontrada no banco de dados.", "Criando tabela PESSOAS.NOVA",
                   "Tabela COMPRAS.PEDIDOS não encontrada no banco de dados.",
                   "Esquema COMPRAS não existe no banco de dados: a tabela COMPRAS.PEDIDOS não é criada."}));
  // Only the names that need them are bracketed, as in [VENDAS 2024] and [PREÇO UNITÁRIO], while
  // VENDAS.CLIENTES stays bare. No statement is written for COMPRAS.PEDIDOS.
  EXPECT_EQ(dir_.Script(),
            WithGo({"Alter table CLIENTES add EMAIL VARCHAR(120) NULL",
                    "Alter table VENDAS.CLIENTES alter column EMAIL VARCHAR(200)",
                    "Alter table [VENDAS 2024].[ITENS PEDIDO] alter column [PREÇO UNITÁRIO] DECIMAL(14,2)",
                    "Create table CONTATOS(ID INT NOT NULL)", "Create table PESSOAS.NOVA(ID INT NOT NULL)"}));
}

// A default's definition comes with its column when it fits nvarchar(4000),
// so that the lookup is fetched in rowsets; a longer one is asked apart by
// its object's id. (The stand-in cuts any text it sends at 4,000 characters.)
TEST_F(RealCatalogStandin, ADefaultTooLongForTheLookupIsAskedApart) {
  // Both tables are asked for in one Columns call, and the results come back in the order they
  // were requested: Clientes first, then Longa.
  const std::vector<CatalogTable> found = Catalog("Sensivel")->Columns({{"dbo", "Clientes"}, {"dbo", "Longa"}});
  ASSERT_EQ(found.size(), 2u);
  ASSERT_EQ(found[0].columns.size(), 3u);
  ASSERT_TRUE(found[0].columns[0].default_object);  // Ativo, in the catalog's order of names
  EXPECT_EQ(found[0].columns[0].default_object->text, "((0))");
  ASSERT_EQ(found[1].columns.size(), 1u);
  ASSERT_TRUE(found[1].columns[0].default_object);
  EXPECT_EQ(found[1].columns[0].default_object->name, "df_Longa_Texto");
  // Only the start of the text is checked, because the server cuts any text it sends at 4,000
  // characters.
  EXPECT_EQ(found[1].columns[0].default_object->text.value_or("").substr(0, 6), "('xxxx");
  // SentLog records each statement the server received along with its parameters. A separate
  // definition query must appear for @P1='205' and none may appear for @P1='203'.
  const std::string log = server_->SentLog();
  EXPECT_NE(log.find("SELECT OBJECT_DEFINITION(CONVERT(int, @P1)) AS Definicao | @P1='205'"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("CONVERT(int, @P1)) AS Definicao | @P1='203'"), std::string::npos) << log;
}

// A database compared with its own export finds nothing: every column of
// every kind, every table of every schema.
TEST_F(RealCatalogStandin, ADatabaseMatchesItsOwnExport) {
  {
    // The export writes dicionario.txt into the install folder, the same file Compare would write,
    // so the comparison below reads it. The braces only scope result.
    const ExportResult result = ExportDictionary(*Catalog("Amostra"), dir_.Path() + "/dicionario.txt");
    EXPECT_TRUE(result.left_out.empty());
    EXPECT_TRUE(result.without_default.empty());
    // Ten tables, one for each Processando line expected below.
    EXPECT_EQ(result.tables, 10);
  }
  testing::CompareOverOdbc(server_->SectionName(), "Amostra", server_->Password());
  // The order is the export's: dbo tables alphabetically first, then the tables of each other
  // schema.
  EXPECT_EQ(dir_.Log(), LogOf("Amostra", {"Processando tabela CLIENTES", "Processando tabela ID_BIG",
                                          "Processando tabela ID_DEC", "Processando tabela ID_NUM",
                                          "Processando tabela ID_SMALL", "Processando tabela ID_TINY",
                                          "Processando tabela TIPOS", "Processando tabela PESSOAS.CONTATOS",
                                          "Processando tabela VENDAS.CLIENTES",
                                          "Processando tabela VENDAS 2024.ITENS PEDIDO"}));
  // An empty script means every column the export wrote, defaults included, matched the catalog on
  // the way back.
  EXPECT_EQ(dir_.Script(), "");
}

}  // namespace
}  // namespace vormeta
