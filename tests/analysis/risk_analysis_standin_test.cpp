// The analysis of a script through FreeTDS against the stand-in's Riscos
// database: every object that stands in the way of a change named, every
// count taken from the data, the grades and the command line's exit status.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "database_comparison.h"
#include "install_dir.h"
#include "standin_server.h"
#include "text_codec.h"

namespace vormeta::analysis {
namespace {

using vormeta::testing::DictLine;
using vormeta::testing::InstallDirFixture;
using vormeta::testing::StandinOptions;
using vormeta::testing::StandinServer;

// CLIENTES as the dictionary would have it, each column changed in a way the
// database's objects or data stand against; PEDIDOS and CIDADES grow a column;
// ARQUIVO, read first, cannot be read.
const std::string kDictionary = DictLine("ARQUIVO", "TEXTO", "VARCHAR", "10", "0", "NULL", "") +
                                DictLine("ARQUIVO", "NOTA", "VARCHAR", "30", "0", "NULL", "") +
                                DictLine("CLIENTES", "ID", "BIGINT", "19", "0", "NOT NULL", "") +
                                DictLine("CLIENTES", "CODIGO", "VARCHAR", "10", "0", "NULL", "") +
                                DictLine("CLIENTES", "NOME", "NVARCHAR", "40", "0", "NULL", "") +
                                DictLine("CLIENTES", "VALOR", "DECIMAL", "6", "1", "NULL", "") +
                                DictLine("CLIENTES", "FOTO", "VARBINARY", "100", "0", "NULL", "") +
                                DictLine("CLIENTES", "CIDADE", "VARCHAR", "40", "0", "NULL", "") +
                                DictLine("PEDIDOS", "NUMERO", "INT", "10", "0", "NOT NULL", "") +
                                DictLine("PEDIDOS", "CLIENTE", "INT", "10", "0", "NULL", "") +
                                DictLine("PEDIDOS", "SITUACAO", "CHAR", "1", "0", "NOT NULL", "") +
                                DictLine("CIDADES", "NOME", "VARCHAR", "30", "0", "NOT NULL", "") +
                                DictLine("CIDADES", "UF", "CHAR", "2", "0", "NOT NULL", "('PE')") +
                                DictLine("NOVA", "ID", "INT", "10", "0", "NOT NULL", "");

class RiskAnalysisStandin : public ::testing::Test {
 protected:
  RiskReport Analyse(bool analyse_data, const std::string& version = "15.0.2000.5",
                     const std::string& fixtures = VORMETA_RISK_FIXTURES, const std::string& database = "Riscos",
                     const std::string& dictionary = kDictionary) {
    StandinOptions options;
    options.fixtures_dir = fixtures;
    options.version = version;
    StandinServer server(options);
    dir_.WriteDictionary(dictionary);
    const Secret password{std::string(server.Password())};
    const ComparisonOutcome outcome = CompareDatabase(
        {server.SectionName(), database, &password, InstallFiles(dir_.Path()), analyse_data, WaitLimitsInEffect()});
    EXPECT_FALSE(outcome.failure) << outcome.failure->Description();
    return outcome.risks;
  }
  // A change as the analysis's file gives it: "[grade] TABLE.COLUMN: statement -- reason; reason"
  // (a whole table without ".COLUMN").
  RiskItem Item(const std::string& table, const std::string& column) const {
    const std::string file = text::DecodeWindows1252(dir_.ReadBytes("analise_riscos.txt"));
    for (std::size_t start = 0, end; start < file.size(); start = end + 2) {
      end = file.find("\r\n", start);
      const std::string line = file.substr(start, end - start);
      for (const Grade grade : {Grade::kSafe, Grade::kWarning, Grade::kDataLoss, Grade::kWillFail}) {
        const std::string where = column.empty() ? table : table + "." + column;
        const std::string head = "[" + std::string(GradeName(grade)) + "] " + where + ": ";
        if (!line.starts_with(head)) continue;
        RiskItem item{table, column, "", grade, {}};
        std::string reasons = line.substr(line.find(" -- ") + 4);
        for (std::size_t at; (at = reasons.find("; ")) != std::string::npos; reasons.erase(0, at + 2)) {
          item.reasons.push_back(reasons.substr(0, at));
        }
        item.reasons.push_back(reasons);
        return item;
      }
    }
    ADD_FAILURE() << "no item for " << table << "." << column << " in\n" << file;
    return {};
  }
  static std::string Reasons(const RiskItem& item) {
    std::string all;
    for (const auto& r : item.reasons) all += r + "\n";
    return all;
  }
  InstallDirFixture dir_;
  vormeta::testing::ScopedHome home_{dir_.Path()};
};

// Each object that makes ALTER COLUMN fail, named, from the catalog alone:
// the sys catalog, or SQL Server 2000's compatibility views.
TEST_F(RiskAnalysisStandin, NamesEveryObjectThatMakesTheServerRefuse) {
  for (const std::string version : {"15.0.2000.5", "8.00.2039"}) {
    SCOPED_TRACE(version);
    const RiskReport report = Analyse(false, version);
    ASSERT_FALSE(report.failure) << report.failure->Description();
    struct Case {
      std::string table, column;
      Grade grade;
      std::vector<std::string> reasons;
    } cases[] = {
        {"CLIENTES",
         "ID",
         Grade::kWillFail,
         {"a chave primária PK_CLIENTES depende", "a chave estrangeira FK_PEDIDOS_CLIENTES (de PEDIDOS para CLIENTES)",
          "o objeto VW_CLIENTES_VALOR (visão, com SCHEMABINDING)"}},
        {"CLIENTES", "CODIGO", Grade::kWillFail, {"a restrição UNIQUE UQ_CLIENTES_CODIGO depende"}},
        {"CLIENTES", "NOME", Grade::kWillFail, {"o índice IX_CLIENTES_NOME depende", "VW_CLIENTES_VALOR"}},
        {"CLIENTES",
         "VALOR",
         Grade::kWillFail,
         {"as estatísticas ST_CLIENTES_VALOR", "a restrição CHECK CK_CLIENTES_VALOR", "a coluna calculada DESCONTO",
          "o objeto FN_MAIOR_VALOR (função, com SCHEMABINDING)"}},
        // Growing a varchar is allowed under its index; the foreign key still
        // stands in the way.
        {"CLIENTES",
         "CIDADE",
         Grade::kWillFail,
         {"a chave estrangeira FK_CLIENTES_CIDADES (de CLIENTES para "
          "CIDADES)"}},
        {"PEDIDOS", "SITUACAO", Grade::kWillFail, {"coluna nova NOT NULL sem default numa tabela com 3 linhas"}},
        {"CIDADES", "UF", Grade::kSafe, {"as linhas existentes recebem o default ('PE')"}},
        {"NOVA", "", Grade::kSafe, {"tabela nova"}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.table + "." + c.column);
      const RiskItem item = Item(c.table, c.column);
      EXPECT_EQ(item.grade, c.grade) << Reasons(item);
      for (const auto& reason : c.reasons) EXPECT_NE(Reasons(item).find(reason), std::string::npos) << Reasons(item);
    }
    EXPECT_EQ(Reasons(Item("CLIENTES", "CIDADE")).find("IX_CLIENTES_NOME"), std::string::npos);
    EXPECT_EQ(Reasons(Item("CLIENTES", "CIDADE")).find("_WA_Sys"), std::string::npos);
    EXPECT_TRUE(report.Blocks());
    // The script and the log are the run's alone; the analysis lies beside
    // them.
    const std::string analysis_file = dir_.ReadBytes("analise_riscos.txt");
    EXPECT_NE(analysis_file.find("falhar\xE1: 6"), std::string::npos) << analysis_file;
    EXPECT_EQ(dir_.Script().find("analise"), std::string::npos);
  }
}

// What only the sys catalog records: statistics a user made, a column an
// index includes, a dependency of a schema-bound view kept only in
// sys.sql_expression_dependencies.
TEST_F(RiskAnalysisStandin, TheSysCatalogNamesWhatTheCompatibilityViewsDoNot) {
  const RiskReport report = Analyse(false, "15.0.2000.5", VORMETA_REAL_FIXTURES, "Amostra",
                                    DictLine("TIPOS", "SENHA", "NVARCHAR", "10", "", "NOT NULL", "") +
                                        DictLine("TIPOS", "APELIDO", "VARCHAR", "50", "", "NULL", "") +
                                        DictLine("TIPOS", "TAXA", "MONEY", "", "", "NOT NULL", "((0))"));
  ASSERT_FALSE(report.failure) << report.failure->Description();
  const std::pair<std::string, std::string> cases[] = {
      {"SENHA", "as estatísticas ST_TIPOS_SENHA dependem da coluna"},
      {"SENHA", "a restrição CHECK CK_TIPOS_SENHA depende da coluna"},
      {"APELIDO", "o índice IX_TIPOS_NOME depende da coluna"},
      {"TAXA", "o objeto VW_TIPOS_TAXA (visão, com SCHEMABINDING) depende da coluna"},
  };
  for (const auto& [column, reason] : cases) {
    const RiskItem item = Item("TIPOS", column);
    EXPECT_EQ(item.grade, Grade::kWillFail) << column;
    EXPECT_NE(Reasons(item).find(reason), std::string::npos) << column << ":\n" << Reasons(item);
  }
}

// What the data say, in one scan a table.
TEST_F(RiskAnalysisStandin, CountsWhatTheDataSay) {
  const RiskReport report = Analyse(true);
  ASSERT_FALSE(report.failure) << report.failure->Description();
  const std::pair<std::string, std::string> cases[] = {
      {"CODIGO",
       "o tamanho diminui de 20 para 10: 2 linhas têm valor maior (o "
       "maior tem 14)"},
      {"NOME",
       "o tamanho diminui de 60 para 40: 2 linhas têm valor maior (o "
       "maior tem 46)"},
      {"VALOR", "2 linhas excedem a nova precisão"},
      {"VALOR", "3 linhas perdem casas decimais"},
      {"FOTO",
       "o tamanho diminui de 200 para 100: 2 linhas têm valor maior (o "
       "maior tem 150)"},
      {"ID", "todas as 8 linhas convertem"},
  };
  for (const auto& [column, reason] : cases) {
    EXPECT_NE(Reasons(Item("CLIENTES", column)).find(reason), std::string::npos) << column << ":\n"
                                                                                 << Reasons(Item("CLIENTES", column));
  }
  // A table the server refuses to read costs its own data only, and only
  // the changes that needed them say so.
  const RiskItem unread = Item("ARQUIVO", "TEXTO");
  EXPECT_EQ(unread.grade, Grade::kWarning);
  EXPECT_NE(Reasons(unread).find("dados não analisados"), std::string::npos) << Reasons(unread);
  EXPECT_NE(Reasons(unread).find("os dados da tabela não puderam ser lidos (Erro 208: "), std::string::npos)
      << Reasons(unread);
  const RiskItem wider = Item("ARQUIVO", "NOTA");
  EXPECT_EQ(wider.grade, Grade::kSafe);
  EXPECT_EQ(Reasons(wider), "o tamanho aumenta de 20 para 30\n");
}

// More changed tables than one step of the analysis takes: the run's own
// steps (the tables graded between its catalog requests, the last once the
// script is written) give the file every change in script order, with the
// data of each table matched back to it.
TEST_F(RiskAnalysisStandin, ManyChangedTablesAreGradedInStepsInScriptOrder) {
  constexpr int kTables = 1250;  // each with one column to narrow: over two steps of 600 columns
  const auto table = [](int t) {
    std::string name = std::to_string(t);
    return "T" + std::string(4 - name.size(), '0') + name;
  };
  const vormeta::testing::TemporaryFolder fixtures("vormeta-muitas");
  std::ofstream(fixtures.Path() / "master.sql")
      << "INSERT INTO sysdatabases (name, dbid, category, cmptlevel) VALUES ('master', 1, 0, 150), "
         "('Muitas', 5, 0, 150);\n";
  std::ofstream catalog(fixtures.Path() / "Muitas.sql");
  std::string dictionary;
  for (int t = 1; t <= kTables; ++t) {
    const int id = 1000 + t;
    const bool long_value = t % 7 == 0;
    catalog << "INSERT INTO sysobjects (name, id, xtype) VALUES ('" << table(t) << "', " << id << ", 'U ');\n"
            << "INSERT INTO syscolumns (id, name, colid, xtype, length, prec, scale, isnullable, cdefault) VALUES ("
            << id << ", 'C', 1, 167, 20, 20, NULL, 1, 0);\n"
            << "CREATE TABLE " << table(t) << " (C VARCHAR(20) COLLATE CI_AS);\n"
            << "INSERT INTO " << table(t) << " (C) VALUES ('abc')" << (long_value ? ", ('abcdefghijklm')" : "")
            << ";\n";
    dictionary += DictLine(table(t), "C", "VARCHAR", "10", "0", "NULL", "");
    // A new table now and then, held among those still to grade.
    if (t % 250 == 0) dictionary += DictLine("N" + table(t), "ID", "INT", "10", "0", "NOT NULL", "");
  }
  catalog.close();

  for (const bool analyse_data : {false, true}) {
    SCOPED_TRACE(analyse_data ? "data read" : "catalog only");
    const RiskReport report = Analyse(analyse_data, "15.0.2000.5", fixtures.Utf8(), "Muitas", dictionary);
    ASSERT_FALSE(report.failure) << report.failure->Description();
    std::string expected;
    for (int t = 1; t <= kTables; ++t) {
      const std::string change =
          table(t) + ".C: Alter table " + table(t) + " alter column C VARCHAR(10) -- o tamanho diminui de 20 para 10";
      if (!analyse_data) {
        expected += "[atenção] " + change + "; dados não analisados\r\n";
      } else if (t % 7 == 0) {
        expected +=
            "[falhará] " + change + ": 1 linha tem valor maior (o maior tem 13); o SQL Server recusa a alteração\r\n";
      } else {
        expected += "[seguro] " + change + "; nenhuma linha excede (a maior tem 3)\r\n";
      }
      if (t % 250 == 0)
        expected += "[seguro] N" + table(t) + ": Create table N" + table(t) + "(ID INT NOT NULL) -- tabela nova\r\n";
    }
    const std::string file = text::DecodeWindows1252(dir_.ReadBytes("analise_riscos.txt"));
    const std::size_t body = file.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << file.substr(0, 1000);
    EXPECT_EQ(file.substr(body + 4), expected);
    EXPECT_EQ(report.Changes(), kTables + kTables / 250);
    EXPECT_EQ(report.Count(Grade::kWillFail), analyse_data ? kTables / 7 : 0);
  }
}

}  // namespace
}  // namespace vormeta::analysis
