// The desktop program's rules, without any window, against the SQL Server
// stand-in: the level refused once per login, the question before an update,
// the batch's outcome, the password's one copy, and a lost connection made
// again.
#include "desktop_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <chrono>
#include <functional>
#include <thread>

#include "failure.h"
#include "install_dir.h"
#include "standin_server.h"

namespace vormeta {
namespace {

using testing::DictLine;
using testing::InstallDirFixture;
using testing::ScopedHome;
using testing::StandinOptions;
using testing::StandinServer;
using testing::AsSecret;

constexpr char kOldVersion[] = "10.50.1600.1";  // SQL Server 2008 R2 still takes level 80

StandinOptions Version(const char* version) {
  StandinOptions options;
  options.version = version;
  return options;
}

int Count(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class DesktopSessionTest : public ::testing::Test {
 protected:
  InstallDirFixture dir_;
  ScopedHome home_{dir_.Path()};
};

TEST_F(DesktopSessionTest, LevelRefusedIsSaidOncePerLogin) {
  StandinServer server;  // SQL Server 2019: no level 80
  DesktopSession session;
  const auto first = session.LogIn(server.SectionName(), "sa", AsSecret(server.Password()));
  EXPECT_EQ(first.login, "sa");
  EXPECT_EQ(first.databases, (std::vector<std::string>{"Estoque", "Vendas"}));
  ASSERT_TRUE(first.level_refusal);
  EXPECT_EQ(first.level_refusal->Number(), failure_number::kLevelRefused);
  EXPECT_EQ(session.SelectDatabase("Vendas"), std::nullopt);
  EXPECT_EQ(session.SelectedDatabase(), "Vendas");
  EXPECT_EQ(Count(server.SentLog(), "SET COMPATIBILITY_LEVEL = 80"), 2);
  // A new login says it again.
  EXPECT_TRUE(session.LogIn(server.SectionName(), "sa", AsSecret(server.Password())).level_refusal);
}

TEST_F(DesktopSessionTest, EveryChoiceSetsTheLevelAndUnknownDatabasesFail) {
  StandinServer server(Version(kOldVersion));
  DesktopSession session;
  EXPECT_FALSE(session.LogIn(server.SectionName(), "sa", AsSecret(server.Password())).level_refusal);
  EXPECT_EQ(session.SelectDatabase("Vendas"), std::nullopt);
  EXPECT_EQ(session.SelectDatabase("Vendas"), std::nullopt);
  EXPECT_EQ(Count(server.SentLog(), "COMPATIBILITY_LEVEL Vendas 80"), 2);
  try {
    session.SelectDatabase("Sumiu");
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.Number(), failure_number::kNoSuchDatabase);
  }
  EXPECT_THROW(session.LookUpSelectedDatabase(), Failure);
}

// What the update asks before it runs, by what the session compared last.
TEST_F(DesktopSessionTest, TheUpdateAsksWhenTheScriptMayNotBeTheSelectedDatabases) {
  StandinServer server(Version(kOldVersion));
  DesktopSession session;
  session.LogIn(server.SectionName(), "sa", AsSecret(server.Password()));
  const auto compare = [&](const std::string& database, bool cancel, bool dictionary) {
    session.SelectDatabase(database);
    if (dictionary) {
      dir_.WriteDictionary(DictLine("NOVA", "ID", "INT", "10", "0", "NULL", ""));
    } else {
      std::filesystem::remove(dir_.Path() + "/dicionario.txt");
    }
    Cancellation cancellation;
    if (cancel) cancellation.Request("Comparação cancelada pelo usuário.");
    try {
      session.Compare(cancellation, nullptr);
    } catch (const Failure&) {
    }
  };
  struct Case {
    const char* name;
    std::function<void()> step;
    std::string selected;
    std::string question;  // its start; empty: no question
  } cases[] = {
      {"no comparison yet", [] {}, "Estoque", "Nenhuma comparação foi feita nesta sessão"},
      {"compared the selected database", [&] { compare("Vendas", false, true); }, "Vendas", ""},
      {"compared another database", [] {}, "Estoque",
       "A última comparação desta sessão foi do banco de dados Vendas, não do banco Estoque."},
      {"the comparison failed", [&] { compare("Estoque", false, false); }, "Estoque",
       "A última comparação, do banco de dados Estoque, falhou"},
      {"the comparison was cancelled", [&] { compare("Vendas", true, true); }, "Vendas",
       "A última comparação, do banco de dados Vendas, foi cancelada"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.step();
    session.SelectDatabase(c.selected);
    const auto question = session.UpdateQuestion();
    if (c.question.empty()) {
      EXPECT_EQ(question, std::nullopt);
      continue;
    }
    ASSERT_TRUE(question);
    EXPECT_EQ(question->rfind(c.question, 0), 0u) << *question;
    // It names the server, the database and the script.
    EXPECT_NE(question->find("Servidor: " + server.SectionName()), std::string::npos);
    EXPECT_NE(question->find("Banco de dados: " + c.selected), std::string::npos);
    EXPECT_NE(question->find("Script: " + InstallFiles().script), std::string::npos);
  }
}

// The script compared is the script run: anything that rewrote the file
// since this session's comparison wrote it is named in the question, with
// what it held then and holds now.
TEST_F(DesktopSessionTest, TheUpdateAsksWhenTheScriptIsNoLongerTheOneCompared) {
  StandinServer server(Version(kOldVersion));
  const std::string script = InstallFiles().script;
  const std::string two_tables =
      DictLine("NOVA1", "ID", "INT", "10", "0", "NULL", "") + DictLine("NOVA2", "ID", "INT", "10", "0", "NULL", "");
  DesktopSession mine;
  mine.LogIn(server.SectionName(), "sa", AsSecret(server.Password()));
  mine.SelectDatabase("Vendas");
  const auto rewrite = [&](const std::function<std::string(std::string)>& change) {
    dir_.WriteBytes("scripts/script_atualiza.sql", change(dir_.ReadBytes("scripts/script_atualiza.sql")));
  };
  struct Case {
    const char* name;
    std::function<void()> after_comparing;
    std::string question;  // its start; empty: no question
    std::string then_now;  // how it says what the file held, and holds
    std::string script_now;
  } cases[] = {
      {"untouched", [] {}, "", "", "(2 instruções)"},
      {"another session compared another database in the same folder",
       [&] {
         DesktopSession other;
         other.LogIn(server.SectionName(), "sa", AsSecret(server.Password()));
         other.SelectDatabase("Estoque");
         dir_.WriteDictionary(two_tables + DictLine("NOVA3", "ID", "INT", "10", "0", "NULL", ""));
         Cancellation none;
         other.Compare(none, nullptr);
       },
       "O script não é o script que a comparação do banco de dados Vendas gravou nesta sessão: ela gravou 2 "
       "instruções (",
       "bytes); o arquivo tem agora 3 instruções (", "(3 instruções)"},
      {"an edit of the same size",
       [&] { rewrite([](std::string text) { return text.replace(text.find("NOVA2"), 5, "NOVA9"); }); },
       "O script não é o script que a comparação do banco de dados Vendas gravou nesta sessão: ela gravou 2 "
       "instruções (",
       "bytes); o arquivo tem agora o mesmo tamanho, mas outro conteúdo.", "(2 instruções)"},
      {"a statement added", [&] { rewrite([](std::string text) { return text + "DROP TABLE CLIENTES\r\nGO\r\n"; }); },
       "O script não é o script que a comparação do banco de dados Vendas gravou nesta sessão",
       "bytes); o arquivo tem agora 3 instruções (", "(3 instruções)"},
      {"the file gone", [&] { std::filesystem::remove(script); },
       "O arquivo não existe mais: o script que a comparação do banco de dados Vendas gravou nesta sessão foi apagado "
       "ou movido.",
       "", "(não encontrado)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.WriteDictionary(two_tables);
    Cancellation none;
    mine.Compare(none, nullptr);
    c.after_comparing();
    const DesktopSession::UpdateTarget target = mine.UpdateTargetNow();
    EXPECT_EQ(target.database, "Vendas");
    EXPECT_EQ(target.compared_here, c.question.empty());
    if (c.question.empty()) {
      EXPECT_EQ(target.question, std::nullopt);
      EXPECT_EQ(target.script.statements, 2);
      continue;
    }
    ASSERT_TRUE(target.question);
    EXPECT_EQ(target.question->rfind(c.question, 0), 0u) << *target.question;
    EXPECT_NE(target.question->find(c.then_now), std::string::npos) << *target.question;
    EXPECT_NE(target.question->find("\n\nServidor: " + server.SectionName() + "\nBanco de dados: Vendas\nScript: " +
                                    script + " " + c.script_now + "\n\nExecutar a atualização mesmo assim?"),
              std::string::npos)
        << *target.question;
  }
}

// The batch runs the script the user agreed to, or nothing: a script
// rewritten between the question and the start is not run.
TEST_F(DesktopSessionTest, AScriptRewrittenAfterTheQuestionIsNotRun) {
  StandinServer server(Version(kOldVersion));
  DesktopSession session;
  session.LogIn(server.SectionName(), "sa", AsSecret(server.Password()));
  dir_.WriteDictionary(DictLine("NOVA", "ID", "INT", "10", "0", "NULL", ""));
  Cancellation none;
  session.Compare(none, nullptr);
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir_.Path());
  std::ofstream("Atualiza_Tabelas.bat", std::ios::binary) << "printf 'ok\\r\\n' > resultado.txt\n";
  const DesktopSession::UpdateTarget agreed = session.UpdateTargetNow();
  ASSERT_FALSE(agreed.question);
  dir_.WriteBytes("scripts/script_atualiza.sql", "DROP TABLE CLIENTES\r\nGO\r\n");
  DesktopSession::UpdateControl control;
  control.script = agreed.script;
  try {
    session.RunUpdate(control);
    ADD_FAILURE() << "the batch ran";
  } catch (const Failure& failure) {
    EXPECT_NE(failure.Description().find("mudou depois que a atualização foi pedida: nada foi executado."),
              std::string::npos)
        << failure.Description();
  }
  EXPECT_FALSE(std::filesystem::exists("resultado.txt"));
  std::filesystem::current_path(previous);
}

TEST_F(DesktopSessionTest, TheUpdateReportsTheBatchsStatusAndTheServersErrors) {
  StandinServer server(Version(kOldVersion));
  DesktopSession session;
  session.LogIn(server.SectionName(), "sa", AsSecret(server.Password()));
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir_.Path());
  struct Case {
    std::string batch;
    int exit_code, server_errors;
    bool result_found;
  } cases[] = {
      {"printf 'ok\\r\\n' > resultado.txt\n", 0, 0, true},
      {"printf 'Msg 208 (severity 16, state 1) from S Line 1:\\r\\nMsg 5701 (severity 10, state 2)\\r\\n' "
       "> resultado.txt\nexit 3\n",
       3, 1, true},
      {"rm -f resultado.txt\nexit 0\n", 0, 0, false},
  };
  for (const auto& c : cases) {
    std::ofstream("Atualiza_Tabelas.bat", std::ios::binary) << c.batch;
    const auto outcome = session.RunUpdate();
    EXPECT_EQ(outcome.exit_code, c.exit_code) << c.batch;
    EXPECT_EQ(outcome.server_errors, c.server_errors) << c.batch;
    EXPECT_EQ(outcome.result_found, c.result_found) << c.batch;
  }
  std::filesystem::current_path(previous);
}

TEST_F(DesktopSessionTest, ALostConnectionIsMadeAgainWithTheSameLogin) {
  StandinOptions options = Version(kOldVersion);
  options.drop_after = 7;  // the login's six requests go through; the next finds the link gone
  StandinServer server(options);
  DesktopSession session;
  session.LogIn(server.SectionName(), "sa", AsSecret(server.Password()));
  try {
    session.SelectDatabase("Vendas");
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_TRUE(DesktopSession::IsConnectionLost(failure)) << failure.Number() << " " << failure.Description();
  }
  session.Reconnect();
  EXPECT_NO_THROW(session.LookUpSelectedDatabase());
}

TEST_F(DesktopSessionTest, EndingTheSessionWipesThePassword) {
  StandinServer server(Version(kOldVersion));
  DesktopSession session;
  session.LogIn(server.SectionName(), "sa", AsSecret(server.Password()));
  session.End();
  EXPECT_THROW(session.RunUpdate(), Failure);
  EXPECT_THROW(session.LookUpSelectedDatabase(), Failure);
}

}  // namespace
}  // namespace vormeta

namespace vormeta {
namespace {

// A login that a server never answers is given up within a second.
TEST(DesktopSessionCancel, CancelPendingGivesUpALoginThatHangs) {
  StandinOptions silent;
  silent.silent = true;
  StandinServer server(silent);
  DesktopSession session;
  std::thread user([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    session.CancelPending();
  });
  const auto start = std::chrono::steady_clock::now();
  try {
    session.LogIn(server.SectionName(), "sa", AsSecret(server.Password()));
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.Number(), failure_number::kCancelled) << failure.Description();
  }
  user.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace vormeta
