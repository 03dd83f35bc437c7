/*
 * Runs SQLServer against a StandinServer built from fixtures and checks the database list, single
 * lookups and setting a compatibility level. LoggedIn connects as sa with the server's password
 * and collects each command the client sends. Each test reads that record and, for the level, the
 * server's own log.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "failure.h"
#include "server_admin.h"
#include "admin_connection.h"
#include "standin_server.h"
#include "test_environment.h"

namespace vormeta::server_admin {
namespace {

using testing::Contains;
using testing::FailureOf;
using vormeta::testing::StandinOptions;
using vormeta::testing::StandinServer;
using vormeta::testing::AsSecret;

// The version defaults to 15.0.2000.5, and the fixtures folder comes from a build definition.
StandinOptions ServerOfTheseTests(const std::string& version = "15.0.2000.5") {
  StandinOptions options;
  options.fixtures_dir = VORMETA_SERVER_FIXTURES;
  options.version = version;
  return options;
}

// A server object logged in as sa that records every command it sends.
struct LoggedIn {
  explicit LoggedIn(const StandinServer& standin) {
    // The hook captures this, so a LoggedIn must not be copied or moved once it is built.
    sql_server.command_sent = [this](const std::string& command) { commands.push_back(command); };
    sql_server.Connect(standin.SectionName(), "sa", AsSecret(standin.Password()));
  }
  SQLServer sql_server;
  std::vector<std::string> commands;
};

TEST(DatabasesTest, EveryDatabaseInNameOrderWithItsSystemMark) {
  const StandinServer standin(ServerOfTheseTests());
  LoggedIn session(standin);

  std::vector<std::pair<std::string, bool>> listed;
  for (const Database& database : session.sql_server.Databases()) {
    listed.emplace_back(database.Name(), database.SystemObject());
  }
  // The order ignores case (contas, Loja]Norte, master), and Publicacao carries the system mark
  // like master.
  const std::vector<std::pair<std::string, bool>> expected = {
      {"contas", false}, {"Loja]Norte", false}, {"master", true}, {"model", true},
      {"msdb", true},    {"Publicacao", true},  {"tempdb", true},
  };
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(session.commands,
            std::vector<std::string>{"SELECT name, category FROM master.dbo.sysdatabases ORDER BY name"});
}

// Each lookup asks the server, so a database gone since the list was filled
// is reported by name.
TEST(DatabasesTest, ItemAsksTheServerEachTime) {
  const StandinServer standin(ServerOfTheseTests());
  LoggedIn session(standin);
  const Databases databases = session.sql_server.Databases();

  // The lookup ignores case and returns the name as the server holds it.
  EXPECT_EQ(databases.Item("CONTAS").Name(), "contas");
  const auto missing = FailureOf([&] { databases.Item("Arquivo"); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->Number(), failure_number::kNoSuchDatabase);
  EXPECT_EQ(missing->Description(),
            "O banco de dados 'Arquivo' não existe no servidor " + standin.SectionName() + ".");
  const std::string lookup = "SELECT name FROM master.dbo.sysdatabases WHERE name = ?";
  // One query per Item call, for the found name and the missing one, so the filled list is never
  // reused.
  EXPECT_EQ(std::count(session.commands.begin(), session.commands.end(), lookup), 2);
}

struct LevelCase {
  std::string version;
  std::string statement_received;  // as the stand-in logs it
  long refusal;                    // 0: the level is changed
};

// The statement follows the server's major version; a refusal keeps the
// server's number and text.
TEST(DatabasesTest, CompatibilityLevelByServerVersion) {
  // Version 9 goes through sp_dbcmptlevel with parameters; 10.50 and 15 use ALTER DATABASE with
  // the name bracketed and its ] doubled. Version 15 refuses level 80 with 15048.
  const LevelCase cases[] = {
      {"9.00.5000.00", "EXEC sp_dbcmptlevel @P1, @P2 | @P1='Loja]Norte', @P2='80'", 0},
      {"10.50.1600.1", "ALTER DATABASE [Loja]]Norte] SET COMPATIBILITY_LEVEL = 80", 0},
      {"15.0.2000.5", "ALTER DATABASE [Loja]]Norte] SET COMPATIBILITY_LEVEL = 80", 15048},
  };
  for (const auto& c : cases) {
    const StandinServer standin(ServerOfTheseTests(c.version));
    LoggedIn session(standin);
    Database database = session.sql_server.Databases().Item("Loja]Norte");
    // Twice: the version is asked once per connection, the level set each time.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const auto refused = FailureOf([&] { database.SetCompatibilityLevel(80); });
      // 0 when the call succeeded, so it compares directly with refusal.
      EXPECT_EQ(refused ? refused->Number() : 0, c.refusal) << c.version;
      if (refused) {
        EXPECT_TRUE(Contains(refused->Description(), "Valid values of the database compatibility level are"))
            << refused->Description();
      }
    }
    // The server logs the applied level only when it accepted the change.
    EXPECT_EQ(Contains(standin.SentLog(), "COMPATIBILITY_LEVEL Loja]Norte 80"), c.refusal == 0) << c.version;
    EXPECT_TRUE(Contains(standin.SentLog(), c.statement_received + "\n")) << c.version << "\n" << standin.SentLog();
    const std::string version_query =
        "SELECT CONVERT(nvarchar(128), SERVERPROPERTY('ProductVersion')) AS ProductVersion";
    // Two attempts on one connection send one version query.
    EXPECT_EQ(std::count(session.commands.begin(), session.commands.end(), version_query), 1) << c.version;
  }
}

}  // namespace
}  // namespace vormeta::server_admin
