// Names that try to forge a record or change what a statement means, from
// the dictionary and from the catalog (the stand-in's Riscos database with a
// few hostile objects added): the log, the risk analysis and the script, line
// by line. Control characters are escaped in the log and the analysis, never
// in the script, which quotes or spells them out; "#" and "@" names are
// bracketed; a byte Windows-1252 leaves undefined fails the dictionary's line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "database_comparison.h"
#include "install_dir.h"
#include "standin_server.h"
#include "text_codec.h"

namespace vormeta::analysis {
namespace {

using vormeta::testing::DictLine;
using vormeta::testing::InstallDirFixture;
using vormeta::testing::Lines;
using vormeta::testing::Quoted;
using vormeta::testing::StandinOptions;
using vormeta::testing::StandinServer;
using vormeta::testing::TemporaryFolder;
using vormeta::testing::WithGo;

// A CLR type and an index whose names hold CR LF and a fake record after it,
// and a default constraint whose name holds U+0081 (the byte 0x81 in
// Windows-1252, which it leaves undefined).
constexpr const char* kHostileCatalog = R"(
INSERT INTO systypes (name, xtype, xusertype, length, prec, scale, uid) VALUES
  ('forma' || char(13) || char(10) || '"Comparação interrompida. Erro 0: falso', 240, 300, -1, 0, 0, 1);
INSERT INTO sysobjects (name, id, xtype, parent_obj) VALUES
  ('HOSTIL', 120, 'U ', 0), ('HOSTIL2', 121, 'U ', 0), ('DF__V' || char(129) || '1', 122, 'D ', 121);
INSERT INTO syscolumns (id, name, colid, xtype, xusertype, length, prec, scale, isnullable, cdefault) VALUES
  (120, 'G', 1, 240, 300, -1, 0, 0, 1, 0),
  (121, 'V', 1, 167, 167, 10, 10, NULL, 1, 122);
INSERT INTO syscomments (id, colid, text) VALUES (122, 1, '(''a'')');
UPDATE sysindexes SET name = 'IX_CLIENTES_NOME' || char(13) || char(10) || '[seguro] CLIENTES.NOME: falso'
  WHERE name = 'IX_CLIENTES_NOME';
)";

// The lines of a file after the first skip lines (which name the server's
// port or the folder), decoded from Windows-1252.
std::string After(const std::string& bytes, int skip) {
  std::size_t at = 0;
  for (int i = 0; i < skip && at != std::string::npos; ++i) {
    at = bytes.find('\n', at);
    if (at != std::string::npos) ++at;
  }
  return at == std::string::npos ? "" : text::DecodeWindows1252(bytes.substr(at));
}

std::string Summary(int changes, int safe, int warning, int fail) {
  return "Análise de riscos: " + std::to_string(changes) + " mudanças; seguro: " + std::to_string(safe) +
         "; atenção: " + std::to_string(warning) + "; perda de dados: 0; falhará: " + std::to_string(fail);
}

TEST(HostileNames, NoNameForgesALineOrChangesAStatement) {
  TemporaryFolder fixtures("vormeta-hostil");
  for (const char* file : {"master.sql", "Riscos.sql"}) {
    std::filesystem::copy_file(std::filesystem::path(VORMETA_RISK_FIXTURES) / file, fixtures.Path() / file);
  }
  std::ofstream(fixtures.Path() / "Riscos.sql", std::ios::app) << kHostileCatalog;
  StandinOptions options;
  options.fixtures_dir = fixtures.Utf8();
  StandinServer server(options);
  const Secret password{std::string(server.Password())};

  struct Case {
    const char* name;
    std::string dictionary;             // UTF-8, stored as Windows-1252 (U+0081 as the byte 0x81)
    std::vector<std::string> log;       // after the line that names the server
    std::vector<std::string> analysis;  // from the summary on
    std::vector<std::string> script;    // statements
  };
  const Case cases[] = {
      {"a CLR type named with CR LF",
       DictLine("HOSTIL", "G", "INT", "10", "0", "NULL", ""),
       {"Processando tabela HOSTIL",
        "Coluna G com tipo INT no dicionário de dados e com tipo FORMA\\r\\n\"COMPARAÇÃO INTERROMPIDA. ERRO 0: FALSO "
        "no banco de dados."},
       {Summary(1, 0, 1, 0), "",
        "[atenção] HOSTIL.G: Alter table HOSTIL alter column G INT -- o tipo muda de FORMA\\r\\n\"COMPARAÇÃO "
        "INTERROMPIDA. ERRO 0: FALSO para INT; dados não analisados"},
       {"Alter table HOSTIL alter column G INT"}},
      {"an index named with CR LF",
       DictLine("CLIENTES", "NOME", "NVARCHAR", "30", "0", "NULL", ""),
       {"Processando tabela CLIENTES", "Tabela CLIENTES tem mais colunas do que existe no Dicionario.",
        "Coluna NOME com precisão 30 no dicionário de dados e com precisão 60  no banco de dados."},
       {Summary(1, 0, 0, 1), "",
        "[falhará] CLIENTES.NOME: Alter table CLIENTES alter column NOME NVARCHAR(30) -- o índice "
        "IX_CLIENTES_NOME\\r\\n[seguro] CLIENTES.NOME: falso depende da coluna: o SQL Server recusa a alteração; o "
        "objeto VW_CLIENTES_VALOR (visão, com SCHEMABINDING) depende da coluna: o SQL Server recusa a alteração; o "
        "tamanho diminui de 60 para 30; dados não analisados"},
       {"Alter table CLIENTES alter column NOME NVARCHAR(30)"}},
      {"a constraint named with a character the script's code page leaves undefined",
       DictLine("HOSTIL2", "V", "VARCHAR", "20", "0", "NULL", ""),
       {"Processando tabela HOSTIL2",
        "Coluna V com precisão 20 no dicionário de dados e com precisão 10  no banco de dados."},
       {Summary(1, 1, 0, 0), "",
        "[seguro] HOSTIL2.V: Alter table HOSTIL2 alter column V VARCHAR(20) -- o tamanho aumenta de 10 para 20"},
       {"DECLARE @nome nvarchar(4000) SET @nome = N'[DF__V' + NCHAR(129) + N'1]' EXEC (N'alter table HOSTIL2 drop "
        "constraint ' + @nome)",
        "Alter table HOSTIL2 alter column V VARCHAR(20)",
        "EXEC (N'ALTER TABLE HOSTIL2 ADD CONSTRAINT [DF__V' + NCHAR(129) + N'1] DEFAULT (''a'') FOR V')"}},
      {"names that SQL Server reads as a temporary table and a variable",
       DictLine("#T", "@C", "INT", "10", "0", "NULL", "") + DictLine("@T", "C", "INT", "10", "0", "NULL", ""),
       {"Tabela #T não encontrada no banco de dados.", "Criando tabela #T",
        "Tabela @T não encontrada no banco de dados.", "Criando tabela @T"},
       {Summary(2, 2, 0, 0), "", "[seguro] #T: Create table [#T]([@C] INT NULL) -- tabela nova",
        "[seguro] @T: Create table [@T](C INT NULL) -- tabela nova"},
       {"Create table [#T]([@C] INT NULL)", "Create table [@T](C INT NULL)"}},
      {"control characters in the dictionary's names",
       DictLine("T\x01\x1b[2J", "A\tB", "INT", "10", "0", "NULL", ""),
       {"Tabela T\\x01\\x1B[2J não encontrada no banco de dados.", "Criando tabela T\\x01\\x1B[2J"},
       {Summary(1, 1, 0, 0), "",
        "[seguro] T\\x01\\x1B[2J: Create table [T\\x01\\x1B[2J]([A\\tB] INT NULL) -- tabela nova"},
       {"Create table [T\x01\x1b[2J]([A\tB] INT NULL)"}},
      {"a byte Windows-1252 leaves undefined, in the dictionary",
       DictLine("CLIENTES", "NOME", "NVARCHAR", "30", "0", "NULL", "") +
           DictLine("NOVA\u0081", "C", "INT", "10", "0", "NULL", ""),
       {"Comparação interrompida. Erro 5: Dicionário de dados, linha 2: o campo 0 (tabela) tem o byte 0x81, que o "
        "Windows-1252 não define."},
       {Summary(0, 0, 0, 0),
        "A análise não pôde ser concluída. Erro 5: a comparação foi interrompida (Dicionário de dados, linha 2: o "
        "campo 0 (tabela) tem o byte 0x81, que o Windows-1252 não define.)",
        ""},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallDirFixture dir;
    dir.WriteDictionary(c.dictionary);
    const ComparisonOutcome outcome = CompareDatabase(
        {server.SectionName(), "Riscos", &password, InstallFiles(dir.Path()), false, WaitLimitsInEffect()});
    EXPECT_EQ(outcome.failure.has_value(), c.script.empty());
    EXPECT_EQ(After(dir.ReadBytes("log_dicionario.txt"), 1), Quoted(c.log));
    EXPECT_EQ(After(dir.ReadBytes("analise_riscos.txt"), 2), Lines(c.analysis));
    EXPECT_EQ(dir.Script(), WithGo(c.script));
  }
}

}  // namespace
}  // namespace vormeta::analysis
