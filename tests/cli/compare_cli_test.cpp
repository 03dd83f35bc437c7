// vormeta-compare as a user runs it: its exit status, its messages, and how
// it stops on a signal, against the SQL Server stand-in.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "child_process.h"
#include "install_dir.h"
#include "standin_server.h"

namespace vormeta {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::DictLine;
using testing::InstallDirFixture;
using testing::StandinOptions;
using testing::StandinServer;

class CompareCommand : public ::testing::Test {
 protected:
  ChildProcess Start(const StandinServer& server, const std::string& password,
                     std::vector<std::string> extra_arguments = {}) {
    std::vector<std::string> arguments = {VORMETA_COMPARE_PROGRAM, "--server", server.SectionName(), "--database",
                                          "Vendas"};
    arguments.insert(arguments.end(), extra_arguments.begin(), extra_arguments.end());
    return ChildProcess(arguments, {{"VORMETA_HOME", dir_.Path()}, {"VORMETA_PASSWORD", password}});
  }

  // Bounded wait until the run has asked the server about table T<n>.
  static void AwaitTable(const StandinServer& server, int n) {
    const std::string asked = "'T" + std::to_string(n) + "'";
    for (int i = 0; i < 500 && server.SentLog().find(asked) == std::string::npos; ++i) {
      std::this_thread::sleep_for(20ms);
    }
  }

  // More tables than one catalog lookup takes: with the server slowed down,
  // a run lasts long enough to be stopped.
  void WriteLongDictionary() {
    std::string dictionary;
    for (int t = 0; t < 1500; ++t) dictionary += DictLine("T" + std::to_string(t), "C", "INT", "10", "0", "NULL", "");
    dir_.WriteDictionary(dictionary);
  }

  InstallDirFixture dir_;
};

TEST_F(CompareCommand, ExitStatusSaysWhetherTheDatabaseMatches) {
  StandinServer server;
  struct Case {
    const char* name;
    std::string dictionary;
    std::string password;
    int exit_code;
    std::string stderr_start;
  } cases[] = {
      {"matches", DictLine("CLIENTES", "CODIGO", "INT", "10", "0", "NOT NULL", ""), server.Password(), 0, ""},
      {"differs", DictLine("NOVA", "ID", "INT", "10", "0", "NULL", ""), server.Password(), 1, ""},
      {"refused", "", "errada", 2, "Erro 18456: [FreeTDS][SQL Server]Login failed for user 'sa'."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.WriteDictionary(c.dictionary);
    const auto outcome = Start(server, c.password).Wait(60s);
    EXPECT_EQ(outcome.exit_code, c.exit_code) << outcome.err;
    EXPECT_EQ(outcome.err.rfind(c.stderr_start, 0), 0u) << outcome.err;
  }
}

// A change the risk analysis finds will fail (or lose data) gives 3, so that
// a scheduled job can stop on it; the analysis lies beside the log.
TEST_F(CompareCommand, ExitStatusThreeWhenAChangeWouldFail) {
  StandinOptions options;
  options.fixtures_dir = VORMETA_RISK_FIXTURES;
  StandinServer server(options);
  dir_.WriteDictionary(DictLine("CLIENTES", "ID", "BIGINT", "19", "0", "NOT NULL", ""));
  const auto outcome = ChildProcess({VORMETA_COMPARE_PROGRAM, "--server", server.SectionName(), "--database", "Riscos",
                                     "--analyse-data"},
                                    {{"VORMETA_HOME", dir_.Path()}, {"VORMETA_PASSWORD", server.Password()}})
                           .Wait(60s);
  EXPECT_EQ(outcome.exit_code, 3) << outcome.err;
  EXPECT_NE(outcome.out.find("Análise de riscos: 1 mudanças; seguro: 0; atenção: 0; perda de dados: 0; falhará: 1"),
            std::string::npos)
      << outcome.out;
  EXPECT_NE(dir_.ReadBytes("analise_riscos.txt").find("PK_CLIENTES"), std::string::npos);
}

TEST_F(CompareCommand, BadOptionsFailWithAMessage) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--server", "S"}, "Informe --server e --database."},
      {{"--server", "S", "--database", "D", "--query-timeout", "dez"}, "--query-timeout deve ser um número"},
      {{"--servidor", "S"}, "Opção desconhecida: --servidor"},
      // Arguments come in as UTF-8 whatever the system's code page (Windows's would lose "çã").
      {{"--opção", "S"}, "Opção desconhecida: --opção"},
  };
  for (const auto& [arguments, message] : cases) {
    std::vector<std::string> argv = {VORMETA_COMPARE_PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto outcome = ChildProcess(argv).Wait(30s);
    EXPECT_EQ(outcome.exit_code, 2);
    EXPECT_EQ(outcome.err.rfind(message, 0), 0u) << outcome.err;
  }
}

// A server that never answers: the limit given on the command line, then 2.
TEST_F(CompareCommand, ASilentServerEndsTheRunWithinTheLoginTimeout) {
  StandinOptions options;
  options.silent = true;
  StandinServer server(options);
  dir_.WriteDictionary("");
  const auto outcome = Start(server, server.Password(), {"--login-timeout", "1"}).Wait(30s);
  EXPECT_EQ(outcome.exit_code, 2);
  EXPECT_NE(outcome.err.find("Tempo esgotado: o servidor não respondeu ao login em 1 s."), std::string::npos)
      << outcome.err;
}

// SIGTERM stops the run between tables or in its statement: exit 2, the log
// ending with why, the script after a whole statement.
TEST_F(CompareCommand, SigtermInterruptsTheRunAndSaysSo) {
  StandinOptions options;
  options.delay_ms = 1500;
  StandinServer server(options);
  WriteLongDictionary();
  ChildProcess run = Start(server, server.Password());
  AwaitTable(server, 2);
  run.Terminate();
  const auto outcome = run.Wait(30s);
  EXPECT_EQ(outcome.exit_code, 2);
  EXPECT_NE(outcome.err.find("Comparação cancelada: recebido o sinal SIGTERM."), std::string::npos) << outcome.err;
  const std::string log = dir_.Log();
  EXPECT_TRUE(log.ends_with("\"Comparação interrompida. Erro -2147217842: Comparação cancelada: recebido o sinal "
                            "SIGTERM.\"\r\n"))
      << log;
  EXPECT_EQ(log.find("Criando tabela T1499"), std::string::npos);
  const std::string script = dir_.Script();
  EXPECT_TRUE(script.empty() || script.ends_with(")\r\nGO\r\n")) << script;
}

// The second of two runs on one installation folder fails at once and leaves
// the first one's files alone; the first ends normally.
TEST_F(CompareCommand, ASecondRunOnTheSameFolderFailsAtOnce) {
  StandinOptions options;
  options.delay_ms = 1500;
  StandinServer server(options);
  WriteLongDictionary();
  ChildProcess first = Start(server, server.Password());
  AwaitTable(server, 2);
  const auto second = Start(server, server.Password()).Wait(30s);
  EXPECT_EQ(second.exit_code, 2);
  EXPECT_NE(second.err.find("Erro 70: Outra comparação está em andamento na pasta"), std::string::npos) << second.err;
  const auto outcome = first.Wait(60s);
  EXPECT_EQ(outcome.exit_code, 1) << outcome.err;
  EXPECT_TRUE(dir_.Log().ends_with("\"Criando tabela T1499\"\r\n"));
  EXPECT_EQ(dir_.Log().find("interrompida"), std::string::npos);
}

}  // namespace
}  // namespace vormeta
