// examples/Atualiza_Tabelas.bat as Vormeta runs it: /bin/sh with the server,
// the database and an empty third argument, the password in the environment
// (VORMETA_PASSWORD), from a folder of its own, against the SQL Server
// stand-in; what it leaves in resultado.txt and its exit status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "batch_runner.h"
#include "cancellation.h"
#include "child_process.h"
#include "secret.h"
#include "standin_server.h"

namespace vormeta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::StandinOptions;
using testing::StandinServer;
using Environment = std::map<std::string, std::optional<std::string>>;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Windows-1252 bytes of UTF-8 text within Latin-1, which is all the tests write.
std::string Cp1252(const std::string& utf8) {
  std::string bytes;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      bytes += static_cast<char>(c);
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
      bytes += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    } else {
      throw std::invalid_argument("beyond Latin-1: " + utf8);
    }
  }
  return bytes;
}

std::string FindProgram(const std::string& name) {
  std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  for (std::string dir; std::getline(path, dir, ':');) {
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  }
  throw std::runtime_error(name + " not found");
}

// The arguments in a /proc/PID/cmdline.
std::vector<std::string> Arguments(const std::string& cmdline) {
  std::vector<std::string> arguments;
  for (size_t start = 0; start < cmdline.size();) {
    const size_t end = std::min(cmdline.find('\0', start), cmdline.size());
    arguments.push_back(cmdline.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

// Changes the current folder for as long as it lives: the child started
// meanwhile keeps it.
class CurrentFolder {
 public:
  explicit CurrentFolder(const fs::path& dir) : previous_(fs::current_path()) { fs::current_path(dir); }
  ~CurrentFolder() { fs::current_path(previous_); }
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;

 private:
  fs::path previous_;
};

class UpdateBatch : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = folder_.Path();
    fs::create_directories(Home() / "scripts");
    fs::create_directories(RunDir());
    fs::create_directories(TempDir());
  }


  fs::path Home() const { return root_ / "home"; }
  fs::path RunDir() const { return root_ / "run"; }
  fs::path TempDir() const { return root_ / "tmp"; }
  fs::path ScriptPath() const { return Home() / "scripts" / "script_atualiza.sql"; }

  // The update script as Vormeta writes it: Windows-1252, CR LF.
  void WriteScript(const std::string& utf8_lines) {
    std::string text;
    for (char c : utf8_lines) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
    WriteFile(ScriptPath(), Cp1252(text));
  }

  // Starts the batch in RunDir() with generous limits unless `changes` says otherwise.
  ChildProcess Start(const std::vector<std::string>& arguments, const Environment& changes = {}) {
    Environment environment = {{"VORMETA_HOME", Home().string()},
                               {"TMPDIR", TempDir().string()},
                               {"TDSVER", std::nullopt},
                               {"VORMETA_LOGIN_TIMEOUT", "10"},
                               {"VORMETA_QUERY_TIMEOUT", "30"}};
    for (const auto& [name, value] : changes) environment[name] = value;
    std::vector<std::string> argv = {"/bin/sh", VORMETA_EXAMPLE_BATCH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    CurrentFolder in_run_dir(RunDir());
    return ChildProcess(argv, environment);
  }

  int Run(const std::vector<std::string>& arguments, const Environment& changes = {}) {
    fs::remove(RunDir() / "resultado.txt");
    return Start(arguments, changes).Wait(60s).exit_code;
  }

  // As Vormeta starts it on Linux.
  ChildProcess StartAsVormeta(const std::string& server, const std::string& database, const std::string& password,
                              Environment changes = {}) {
    changes["VORMETA_PASSWORD"] = password;
    return Start({server, database, ""}, changes);
  }
  int RunAsVormeta(const std::string& server, const std::string& database, const std::string& password,
                   const Environment& changes = {}) {
    fs::remove(RunDir() / "resultado.txt");
    return StartAsVormeta(server, database, password, changes).Wait(60s).exit_code;
  }

  std::string Result() const { return ReadFile(RunDir() / "resultado.txt"); }

  testing::TemporaryFolder folder_{"vormeta-batch-test"};
  fs::path root_;
};

StandinOptions WithBatchFixtures() {
  StandinOptions options;
  options.fixtures_dir = VORMETA_BATCH_FIXTURES;
  return options;
}

// Arguments arrive as UTF-8; the server must get the same names and password
// whichever way the server is named, and resultado.txt must be Windows-1252.
TEST_F(UpdateBatch, NamesAndPasswordOfAnyAlphabetReachTheServer) {
  StandinOptions options = WithBatchFixtures();
  options.password = "Señha-ção#1";
  StandinServer server(options);
  const fs::path conf = root_ / "freetds.conf";
  WriteFile(conf, "[Servidor_Produção]\n\thost = 127.0.0.1\n\tport = " + std::to_string(server.Port()) + "\n");
  // tsql writes no rows while it times each answer (-o t): the header says
  // the names came back.
  const std::string statement = "SELECT DB_NAME() AS banco, nome AS [Peça] FROM [Peças]";
  WriteScript(statement + "\nGO\n");

  struct Case {
    std::string name;
    Environment environment;
    bool as_argument;  // as an older Vormeta passed it
  } cases[] = {
      {server.SectionName(), {}, false},
      {server.HostAndPort(), {}, false},
      {"Servidor_Produção", {{"FREETDSCONF", conf.string()}}, false},
      {server.SectionName(), {{"VORMETA_PASSWORD", std::nullopt}}, true},
  };
  for (const auto& [name, environment, as_argument] : cases) {
    SCOPED_TRACE(name + (as_argument ? " (argument)" : ""));
    const int status = as_argument ? Run({name, "Produção", server.Password()}, environment)
                                   : RunAsVormeta(name, "Produção", server.Password(), environment);
    EXPECT_EQ(status, 0) << Result();
    const std::string result = Result();
    EXPECT_EQ(result, Cp1252("banco\tPeça\n"));
    EXPECT_TRUE(server.SentLog().ends_with(statement + "\n")) << server.SentLog();
    EXPECT_FALSE(Contains(result, "Señha")) << result;
    EXPECT_FALSE(Contains(result, Cp1252("Señha"))) << result;
  }
}

TEST_F(UpdateBatch, ExitStatusSaysWhetherTheServerReportedAnError) {
  StandinServer server(WithBatchFixtures());
  struct Case {
    const char* name;
    std::string script;
    std::string database;
    std::string password;
    int exit_code;
    std::string in_result;
    bool script_sent;
  } cases[] = {
      {"good script", "SELECT 1 AS um\nGO\n", "Produção", server.Password(), 0, "um\n", true},
      {"failing statement", "SELECT * FROM Nada\nGO\nSELECT 2 AS dois\nGO\n", "Produção", server.Password(), 1,
       "Msg 208 (severity 16, state 1) from STANDIN Line 1:\n\t\"Invalid object name 'Nada'.\"\n", true},
      {"unknown database", "SELECT 3 AS tres\nGO\n", "Nada", server.Password(), 1,
       "Cannot open database \"Nada\" requested by the login.", false},
      {"wrong password", "SELECT 4 AS quatro\nGO\n", "Produção", "errada-123", 1, "Login failed for user 'sa'.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteScript(c.script);
    const size_t logged = server.SentLog().size();
    EXPECT_EQ(RunAsVormeta(server.SectionName(), c.database, c.password), c.exit_code) << Result();
    EXPECT_TRUE(Contains(Result(), c.in_result)) << Result();
    EXPECT_FALSE(Contains(Result(), c.password)) << Result();
    EXPECT_EQ(server.SentLog().size() > logged, c.script_sent) << server.SentLog();
  }
}

// Nothing reaches a server: exit 2 and why, in Windows-1252.
TEST_F(UpdateBatch, WhatKeepsItFromStartingExitsWithTwoAndSaysWhy) {
  const fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  // Every program it needs but tsql.
  for (const char* tool : {"iconv", "mktemp", "mv"}) fs::create_symlink(FindProgram(tool), bin / tool);
  const fs::path empty_home = root_ / "empty";
  const std::string not_cp1252 = "SELECT 1\r\n-- \x81\r\nGO\r\n";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    Environment environment;
    std::string script;
    std::string result;
  } cases[] = {
      {"two arguments", {"servidor", "banco"}, {}, "", "Uso: Atualiza_Tabelas.bat servidor banco senha\n"},
      {"no database", {"servidor", "", "senha"}, {}, "", "Uso: Atualiza_Tabelas.bat servidor banco senha\n"},
      {"no tsql",
       {"servidor", "banco", "senha"},
       {{"PATH", bin.string()}},
       "",
       Cp1252("tsql não encontrado: instale o pacote freetds-bin.\n")},
      {"no script",
       {"servidor", "banco", "senha"},
       {{"VORMETA_HOME", empty_home.string()}},
       "",
       Cp1252("Script não encontrado: ") + (empty_home / "scripts" / "script_atualiza.sql").string() + "\n"},
      {"script not Windows-1252",
       {"servidor", "banco", "senha"},
       {},
       not_cp1252,
       Cp1252("Script não é texto Windows-1252: ") + ScriptPath().string() + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(ScriptPath(), c.script);
    EXPECT_EQ(Run(c.arguments, c.environment), 2);
    EXPECT_EQ(Result(), c.result);
  }
  // Ő has no place in Windows-1252: a look-alike or "?", by the locale.
  const fs::path beyond = root_ / "\xC5\x90sz";
  EXPECT_EQ(Run({"servidor", "banco", "senha"}, {{"VORMETA_HOME", beyond.string()}}), 2);
  const std::string tail = "sz/scripts/script_atualiza.sql\n";
  const std::string start = Cp1252("Script não encontrado: ") + root_.string() + "/";
  EXPECT_TRUE(Result() == start + "?" + tail || Result() == start + "O" + tail) << Result();
  EXPECT_TRUE(fs::is_empty(TempDir()));
}

// Each wait is bounded by Vormeta's limits. With a host and port FreeTDS
// would try one TDS version after another and never stop.
TEST_F(UpdateBatch, AServerThatNeverAnswersEndsTheBatch) {
  StandinOptions silent = WithBatchFixtures();
  silent.silent = true;
  StandinOptions slow = WithBatchFixtures();
  slow.delay_ms = 5000;
  struct Case {
    const char* name;
    StandinOptions options;
    bool host_and_port;
    Environment environment;
  } cases[] = {
      {"silent, section", silent, false, {{"VORMETA_LOGIN_TIMEOUT", "1"}}},
      {"silent, host and port", silent, true, {{"VORMETA_LOGIN_TIMEOUT", "1"}}},
      {"slow answer", slow, false, {{"VORMETA_QUERY_TIMEOUT", "1"}}},
  };
  WriteScript("SELECT 1 AS um\nGO\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandinServer server(c.options);
    const std::string name = c.host_and_port ? server.HostAndPort() : server.SectionName();
    fs::remove(RunDir() / "resultado.txt");
    const auto outcome = StartAsVormeta(name, "Produção", server.Password(), c.environment).Wait(40s);
    EXPECT_EQ(outcome.exit_code, 1) << Result();
    EXPECT_TRUE(Contains(Result(), "Adaptive Server connection timed out")) << Result();
  }
  EXPECT_TRUE(fs::is_empty(TempDir()));
}

// While tsql waits for the login, no process shows the password on its
// command line, and tsql does not inherit it in its environment.
TEST_F(UpdateBatch, ThePasswordStaysOffCommandLines) {
  StandinOptions options = WithBatchFixtures();
  options.silent = true;
  StandinServer server(options);
  // A silent server checks no password, and this one is on no other command line.
  const std::string password = "Segredo-" + std::to_string(getpid());
  WriteScript("SELECT 1 AS um\nGO\n");
  ChildProcess batch = StartAsVormeta(server.SectionName(), "Produção", password, {{"VORMETA_LOGIN_TIMEOUT", "5"}});
  for (int i = 0; i < 500 && !Contains(server.SentLog(), "SILENT"); ++i) std::this_thread::sleep_for(10ms);

  bool saw_tsql = false;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string command = ReadFile(entry.path() / "cmdline");
    const std::vector<std::string> argv = Arguments(command);
    EXPECT_FALSE(Contains(command, password)) << command;
    // Ours: its private configuration is in our TMPDIR.
    if (argv.size() > 2 && argv[0].ends_with("tsql") && Contains(command, TempDir().string())) {
      saw_tsql = true;
      EXPECT_FALSE(Contains(ReadFile(entry.path() / "environ"), password));
    }
  }
  EXPECT_TRUE(saw_tsql);
  EXPECT_EQ(batch.Wait(40s).exit_code, 1);
}

// A link left in resultado.txt's place is replaced, and what it pointed at
// stays as it was.
TEST_F(UpdateBatch, AResultLinkIsReplacedNotFollowed) {
  const fs::path elsewhere = root_ / "alheio.txt";
  WriteFile(elsewhere, "de outro usuário\n");
  fs::create_symlink(elsewhere, RunDir() / "resultado.txt");
  EXPECT_EQ(Start({"servidor", "banco"}).Wait(60s).exit_code, 2);
  EXPECT_EQ(ReadFile(elsewhere), "de outro usuário\n");
  EXPECT_FALSE(fs::is_symlink(RunDir() / "resultado.txt"));
  EXPECT_EQ(Result(), "Uso: Atualiza_Tabelas.bat servidor banco senha\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(RunDir()), fs::directory_iterator()), 1);
}

// As Vormeta runs it: each statement the server answered is said on the
// standard output as it is answered; a stop ends tsql with the batch, leaves
// the rest of the script unsent and says so in resultado.txt.
TEST_F(UpdateBatch, SaysEachStatementAnsweredAndStopsWhenAsked) {
  StandinOptions slow = WithBatchFixtures();
  slow.delay_ms = 300;
  StandinServer server(slow);
  std::string script;
  for (int i = 1; i <= 20; ++i) script += "SELECT * FROM Nada" + std::to_string(i) + "\nGO\n";
  WriteScript(script);
  const testing::ScopedEnvironment temporary("TMPDIR", TempDir().string());
  const CurrentFolder in_run_dir(RunDir());

  std::vector<std::int64_t> said;
  Cancellation stop;
  const update::BatchWatch watch{[&](std::int64_t executed) {
                                   said.push_back(executed);
                                   if (executed == 2) stop.Request("parar");
                                 },
                                 &stop};
  const auto started = std::chrono::steady_clock::now();
  const int status = update::RunUpdateBatch(VORMETA_EXAMPLE_BATCH, server.SectionName(), "Produção",
                                            Secret(std::string(server.Password())), Home().string(), watch);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  EXPECT_EQ(status, 1);
  ASSERT_GE(said.size(), 2u);
  EXPECT_EQ(said[0], 1);
  EXPECT_EQ(said[1], 2);
  const std::string log = server.SentLog();
  EXPECT_TRUE(Contains(log, "Nada1\n")) << log;
  EXPECT_FALSE(Contains(log, "Nada20\n")) << log;
  const std::string result = Result();
  EXPECT_TRUE(Contains(result, "Invalid object name 'Nada1'.")) << result;
  EXPECT_TRUE(Contains(result, Cp1252("Atualização interrompida: o restante do script não foi executado.\n")))
      << result;
  EXPECT_TRUE(fs::is_empty(TempDir()));
}

}  // namespace
}  // namespace vormeta
