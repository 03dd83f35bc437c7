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
