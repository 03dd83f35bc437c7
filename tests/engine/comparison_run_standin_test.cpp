// The comparison run through the real client stack: the ODBC layer, unixODBC,
// FreeTDS's driver and TDS over 127.0.0.1 to the SQL Server stand-in.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "comparison_run.h"
#include "compare_over_odbc.h"
#include "failure.h"
#include "install_dir.h"
#include "standin_server.h"

namespace vormeta {
namespace {

using testing::DictLine;
using testing::InstallDirFixture;
using testing::FailureOf;
using testing::Quoted;
using testing::ScopedHome;
using testing::WithGo;
using testing::StandinOptions;
using testing::StandinServer;

// Every test runs under TDS 7.4 and 7.1.
class ComparisonRunStandin : public ::testing::TestWithParam<const char*> {
 protected:
  StandinOptions Options() const {
    StandinOptions options;
    options.tds_version = GetParam();
    return options;
  }
  InstallDirFixture dir_;
  ScopedHome home_{dir_.Path()};
};

TEST_P(ComparisonRunStandin, WritesScriptAndLogFromTheServersCatalog) {
  StandinServer server(Options());
  dir_.WriteDictionary(DictLine("CLIENTES", "CODIGO", "INT", "10", "0", "NOT NULL", "") +
                       DictLine("clientes", "nome", "varchar", "60", "0", "null", "") +
                       DictLine("CLIENTES", "ATIVO", "INT", "10", "0", "NOT NULL", "(0)") +
                       DictLine("CLIENTES", "SALDO", "DECIMAL", "15", "2", "NULL", "(0)") +
                       DictLine("PEDIDOS", "NUMERO", "INT", "10", "0", "NOT NULL", "") +
                       DictLine("PEDIDOS", "OBSERVACAO", "TEXT", "16", "0", "NULL", "") +
                       DictLine("PEDIDOS", "VALOR", "DECIMAL", "12", "2", "NOT NULL", "(0)") +
                       DictLine("PEDIDOS", "EMISSAO", "DATETIME", "8", "3", "NULL", "") +
                       DictLine("O'BRIEN]X", "ID", "INT IDENTITY", "10", "0", "NOT NULL", ""));

  const RunSummary summary = testing::CompareOverOdbc(server.SectionName(), "Vendas", server.Password());

  EXPECT_EQ(dir_.Log(),
            Quoted({"Comparando banco de dados Vendas no servidor " + server.SectionName() +
                        " com Dicionário de dados Padrão",
                    "Processando tabela CLIENTES",
                    "Coluna NOME com precisão 60 no dicionário de dados e com precisão 40  no banco de dados.",
                    "Coluna ATIVO com tratamento de nulos diferentes.",
                    "Coluna ATIVO NOT NULL no dicionario de dados e NULL no banco de dados.",
                    "Coluna SALDO não existe no banco.",
                    // Pedidos is found whatever its letter case.
                    "Processando tabela PEDIDOS",
                    "Coluna VALOR com tratamento de nulos diferentes.",
                    "Coluna VALOR NOT NULL no dicionario de dados e NULL no banco de dados.",
                    "Tabela O'BRIEN]X não encontrada no banco de dados.", "Criando tabela O'BRIEN]X"}));
  // Vendas has none of the named default objects: their defaults become constraints.
  EXPECT_EQ(dir_.Script(), WithGo({"Alter table CLIENTES alter column NOME VARCHAR(60)",
                                   "Update CLIENTES set ATIVO=(0) where ATIVO is null",
                                   "ALTER TABLE CLIENTES ADD CONSTRAINT DF_CLIENTES_ATIVO DEFAULT (0) FOR ATIVO",
                                   "ALTER TABLE CLIENTES DROP CONSTRAINT DF__CLIENTES__ATIVO__1A2B3C4D",
                                   "Alter table CLIENTES alter column ATIVO INT NOT NULL",
                                   "ALTER TABLE CLIENTES ADD CONSTRAINT DF__CLIENTES__ATIVO__1A2B3C4D DEFAULT (0) FOR ATIVO",
                                   "Alter table CLIENTES add SALDO DECIMAL(15,2) NULL Default 0",
                                   "Update PEDIDOS set VALOR=(0) where VALOR is null",
                                   "ALTER TABLE PEDIDOS ADD CONSTRAINT DF_PEDIDOS_VALOR DEFAULT (0) FOR VALOR",
                                   "exec sp_unbindefault 'PEDIDOS.VALOR'",
                                   "Alter table PEDIDOS alter column VALOR DECIMAL(12,2) NOT NULL",
                                   "exec sp_bindefault 'VALOR_PADRAO','PEDIDOS.VALOR'",
                                   "Create table [O'BRIEN]]X](ID INT IDENTITY NOT NULL)"}));
  EXPECT_EQ(summary.statements_written, 13);

  // Two requests: the database's facts, then the three tables' columns with
  // their defaults at once; names travel as bound values.
  const std::string log = server.SentLog();
  std::istringstream lines(log);
  int requests = 0;
  for (std::string line; std::getline(lines, line); ++requests) {
    EXPECT_EQ(line.substr(0, line.find(" | ")).find("BRIEN"), std::string::npos) << line;
  }
  EXPECT_EQ(requests, 2) << log;
  EXPECT_NE(log.find("@P1='dbo', @P2='CLIENTES', @P3='dbo', @P4='PEDIDOS', @P5='dbo', @P6='O''BRIEN]X'"), std::string::npos)
      << log;
}

TEST_P(ComparisonRunStandin, RefusedConnectionsFailWithTheServersNumberAndText) {
  StandinServer server(Options());
  dir_.WriteDictionary(DictLine("CLIENTES", "CODIGO", "INT", "10", "0", "NOT NULL", ""));
  struct Case {
    const char* name;
    std::string server, database, password;
    long number;
    std::string text;
  } cases[] = {
      {"wrong password", server.SectionName(), "Vendas", "errada", 18456, "Login failed for user 'sa'."},
      // The server sends 18456 too; the record that says why wins.
      {"unknown database", server.SectionName(), "Nada", server.Password(), 4060,
       "Cannot open database \"Nada\" requested by the login."},
      {"no server on the port", "127.0.0.1,1", "Vendas", server.Password(), 20009, "Unable to connect"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Failure failure = FailureOf([&] { testing::CompareOverOdbc(c.server, c.database, c.password); });
    EXPECT_EQ(failure.Number(), c.number);
    EXPECT_NE(failure.Description().find(c.text), std::string::npos) << failure.Description();
    EXPECT_EQ(dir_.Log(), "");
  }
}

TEST_P(ComparisonRunStandin, PasswordsWithConnectionStringCharactersReachTheServer) {
  dir_.WriteDictionary("");
  for (const std::string password : {"a}b=c", "x;{y", " Único "}) {
    StandinOptions options = Options();
    options.password = password;
    StandinServer server(options);
    EXPECT_NO_THROW(testing::CompareOverOdbc(server.SectionName(), "Vendas", password)) << password;
  }
}

TEST_P(ComparisonRunStandin, ConnectionLostMidRunKeepsWhatWasWritten) {
  StandinOptions options = Options();
  options.drop_after = 2;  // the tables' columns, after the database's facts
  StandinServer server(options);
  dir_.WriteDictionary(DictLine("NOVA", "ID", "INT", "10", "0", "NOT NULL", "") +
                       DictLine("CLIENTES", "CODIGO", "INT", "10", "0", "NOT NULL", "") +
                       DictLine("CLIENTES", "NOME", "VARCHAR", "60", "0", "NULL", ""));
  const Failure failure = FailureOf([&] { testing::CompareOverOdbc(server.SectionName(), "Vendas", server.Password()); });
  EXPECT_EQ(failure.Number(), failure_number::kConnectionLost);
  EXPECT_EQ(failure.Description(), "A conexão com o servidor foi perdida.");
  EXPECT_EQ(dir_.Log(), Quoted({"Comparando banco de dados Vendas no servidor " + server.SectionName() +
                                    " com Dicionário de dados Padrão",
                                "Comparação interrompida. Erro -2147467259: A conexão com o servidor foi perdida."}));
  EXPECT_EQ(dir_.Script(), "");
}

// A server that stops answering, at the login or in the middle of the run,
// costs the wait limit and no more; the failure says which wait ran out.
TEST_P(ComparisonRunStandin, ServersThatStopAnsweringFailWithinTheLimit) {
  struct Case {
    const char* name;
    bool silent;
    int freeze_after;
    std::string description;
  } cases[] = {
      {"silent from the first packet", true, -1, "Tempo esgotado: o servidor não respondeu ao login em 1 s."},
      {"frozen at the tables' columns", false, 2, "Tempo esgotado: o servidor não respondeu em 1 s."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandinOptions options = Options();
    options.silent = c.silent;
    options.freeze_after = c.freeze_after;
    StandinServer server(options);
    dir_.WriteDictionary(DictLine("NOVA", "ID", "INT", "10", "0", "NOT NULL", "") +
                         DictLine("CLIENTES", "CODIGO", "INT", "10", "0", "NOT NULL", ""));
    dir_.WriteBytes("log_dicionario.txt", "previous log\r\n");
    const auto start = std::chrono::steady_clock::now();
    const Failure failure = FailureOf([&] {
      testing::CompareOverOdbc(server.SectionName(), "Vendas", server.Password(), WaitLimits{1, 1});
    });
    // Far below a hang, well above the limit and the driver's grace.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(failure.Number(), failure_number::kTimedOut);
    EXPECT_NE(failure.Description().find(c.description), std::string::npos) << failure.Description();
    if (c.silent) {
      EXPECT_EQ(dir_.Log(), "previous log\r\n");
    } else {
      EXPECT_EQ(dir_.Log(), Quoted({"Comparando banco de dados Vendas no servidor " + server.SectionName() +
                                        " com Dicionário de dados Padrão",
                                    "Comparação interrompida. Erro -2147217871: " + c.description}));
      EXPECT_EQ(dir_.Script(), "");
    }
  }
}

// Cancel stops a statement that the server never answers within a second,
// without waiting for the query limit.
TEST_P(ComparisonRunStandin, CancelStopsARunHeldByAFrozenServer) {
  StandinOptions options = Options();
  options.freeze_after = 2;  // the tables' columns
  StandinServer server(options);
  dir_.WriteDictionary(DictLine("CLIENTES", "CODIGO", "INT", "10", "0", "NOT NULL", ""));
  Cancellation cancellation;
  std::thread user([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancellation.Request("Comparação cancelada pelo usuário.");
  });
  const auto start = std::chrono::steady_clock::now();
  const Failure failure = FailureOf([&] {
    testing::CompareOverOdbc(server.SectionName(), "Vendas", server.Password(), WaitLimits{30, 60}, &cancellation);
  });
  user.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(failure.Number(), failure_number::kCancelled);
  EXPECT_EQ(failure.Description(), "Comparação cancelada pelo usuário.");
  EXPECT_TRUE(dir_.Log().ends_with("\"Comparação interrompida. Erro -2147217842: Comparação cancelada pelo usuário.\"\r\n"))
      << dir_.Log();
}

// A refused login leaves the files of the last good run as they were.
TEST_P(ComparisonRunStandin, AWrongPasswordAfterAGoodRunKeepsItsFiles) {
  StandinServer server(Options());
  dir_.WriteDictionary(DictLine("NOVA", "ID", "INT", "10", "0", "NOT NULL", ""));
  testing::CompareOverOdbc(server.SectionName(), "Vendas", server.Password());
  const std::string log = dir_.Log(), script = dir_.Script();
  const Failure failure = FailureOf([&] { testing::CompareOverOdbc(server.SectionName(), "Vendas", "errada"); });
  EXPECT_EQ(failure.Number(), failure_number::kLoginFailed);
  EXPECT_EQ(dir_.Log(), log);
  EXPECT_EQ(dir_.Script(), script);
}

INSTANTIATE_TEST_SUITE_P(Tds, ComparisonRunStandin, ::testing::Values("7.4", "7.1"),
                         [](const auto& info) { return std::string(info.param[2] == '4' ? "Tds74" : "Tds71"); });

}  // namespace
}  // namespace vormeta
