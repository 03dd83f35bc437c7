// vormeta-compare as a user runs it: its exit status, its messages, and how
// it stops on a signal, against the SQL Server stand-in.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "child_process.h"
#include "helper_process.h"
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
      {{"--server", "S"}, "Informe --database ou --all-databases."},
      {{"--database", "D"}, "Informe --server."},
      {{"--server", "S", "--database", "A", "--database", "B"}, "Para comparar mais de um banco, informe --output-dir."},
      {{"--server", "S", "--all-databases", "--output-dir", "O", "--jobs", "0"}, "--jobs deve ser um número de 1 a"},
      {{"--server", "S", "--all-databases", "--export-dictionary", "F"}, "--export-dictionary exporta um banco só"},
      {{"--server", "S", "--database", "D", "--query-timeout", "dez"}, "--query-timeout deve ser um número"},
      {{"--server", "S", "--database", ""}, "--database precisa de um nome."},
      {{"--server=", "--database", "D"}, "--server precisa de um nome."},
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

// SIGTERM while the password is read, standard input open and nothing typed:
// the read would never return, so the program ends there, touching nothing.
TEST_F(CompareCommand, SigtermWhileThePasswordIsReadEndsTheProgram) {
  testing::TemporaryFolder output("vormeta-prompt");
  testing::HelperOptions options;
  options.environment = {{"VORMETA_HOME", dir_.Path()}, {"VORMETA_PASSWORD", std::nullopt}};
  options.input_pipe = true;
  options.error_file = output.Path() / "err";
  testing::HelperProcess run({VORMETA_COMPARE_PROGRAM, "--server", "S", "--database", "D"}, options);
  // Long enough for the program to be waiting on its standard input.
  std::this_thread::sleep_for(1s);
  run.Terminate();
  EXPECT_EQ(run.Wait(10s), std::optional<int>(2));
  std::ifstream err(output.Path() / "err");
  const std::string said((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  EXPECT_EQ(said, "Erro -2147217842: Comparação cancelada: recebido o sinal SIGTERM.\n");
  EXPECT_EQ(dir_.Log(), "");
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

// Every user database, each into its own folder: one that never answers
// fails on its own, the other is compared; one line each, the worst status.
TEST_F(CompareCommand, AllDatabasesEachIntoItsFolderOneFailing) {
  StandinOptions options;
  options.freeze_after = 1;
  options.freeze_database = "Estoque";
  StandinServer server(options);
  dir_.WriteDictionary(DictLine("CLIENTES", "NOME", "VARCHAR", "60", "", "NULL", ""));
  const std::string output = dir_.Path() + "/bancos";
  const auto outcome = ChildProcess({VORMETA_COMPARE_PROGRAM, "--server", server.SectionName(), "--all-databases",
                                     "--output-dir", output, "--report", "r.json", "--query-timeout", "2"},
                                    {{"VORMETA_HOME", dir_.Path()}, {"VORMETA_PASSWORD", server.Password()}})
                           .Wait(60s);
  EXPECT_EQ(outcome.exit_code, 2) << outcome.err;
  EXPECT_NE(outcome.out.find("Estoque: falhou. Erro -2147217871: "), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("Vendas: difere do dicionário; tabelas comparadas: 1;"), std::string::npos)
      << outcome.out;
  EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '\n'), 2) << outcome.out;
  EXPECT_NE(dir_.ReadBytes("bancos/Vendas/scripts/script_atualiza.sql").find("Alter table CLIENTES alter column NOME VARCHAR(60)"),
            std::string::npos);
  EXPECT_NE(dir_.ReadBytes("bancos/Vendas/r.json").find("\"failure\": null"), std::string::npos);
  EXPECT_NE(dir_.ReadBytes("bancos/Estoque/r.json").find("\"number\": -2147217871"), std::string::npos);
  // The installation folder's own files are not touched.
  EXPECT_EQ(dir_.ReadBytes("log_dicionario.txt"), "");
}

#ifndef _WIN32
// Without VORMETA_HOME the run is in a folder of the user's own, made for
// them alone; one that others can change is refused before anything else.
TEST_F(CompareCommand, WithoutVormetaHomeTheRunIsInAFolderOfTheUsersOwn) {
  namespace fs = std::filesystem;
  StandinServer server;
  fs::permissions(dir_.Path(), fs::perms::owner_all, fs::perm_options::replace);
  const std::string home = dir_.Path() + "/casa";
  const std::string own = home + "/.local/share/vormeta";
  fs::create_directory(home);
  const auto run = [&] {
    return ChildProcess({VORMETA_COMPARE_PROGRAM, "--server", server.SectionName(), "--database", "Vendas"},
                        {{"VORMETA_HOME", std::nullopt},
                         {"XDG_DATA_HOME", std::nullopt},
                         {"HOME", home},
                         {"VORMETA_PASSWORD", server.Password()}})
        .Wait(60s);
  };
  const auto mode = [](const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };

  // The first run makes it (its dictionary, where the package is installed,
  // a link to the installation's); the next, with a dictionary of its own,
  // writes there.
  run();
  for (const char* made : {"/.local", "/.local/share", "/.local/share/vormeta", "/.local/share/vormeta/scripts"}) {
    EXPECT_EQ(mode(home + made), 0700u) << made;
  }
  fs::remove(own + "/dicionario.txt");
  std::ofstream(own + "/dicionario.txt", std::ios::binary) << DictLine("NOVA", "ID", "INT", "10", "0", "NULL", "");
  auto outcome = run();
  EXPECT_EQ(outcome.exit_code, 1) << outcome.err;
  EXPECT_NE(outcome.out.find("Script: " + own + "/scripts/script_atualiza.sql\n"), std::string::npos) << outcome.out;
  EXPECT_EQ(mode(own + "/vormeta.lock") & 07, 0u);

  fs::permissions(own, fs::perms::all, fs::perm_options::replace);
  outcome = run();
  EXPECT_EQ(outcome.exit_code, 2);
  EXPECT_EQ(outcome.err,
            "Erro 75: Outros usuários podem alterar " + own + ": o Vormeta não grava na pasta " + own + ".\n");
}
#endif

}  // namespace
}  // namespace vormeta
