#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "failure.h"
#include "server_admin.h"
#include "admin_connection.h"
#include "standin_server.h"
#include "test_environment.h"

namespace vormeta::server_admin {
namespace {

using testing::Contains;
using testing::FailureNumber;
using testing::FailureOf;
using vormeta::testing::StandinOptions;
using vormeta::testing::StandinServer;
using vormeta::testing::AsSecret;

// A configured section goes through Servername=, a host and port through
// Server=; both reach the server.
TEST(LoginTest, AcceptedThroughASectionOrAHostAndPort) {
  const StandinServer standin;
  for (const std::string& server : {standin.SectionName(), standin.HostAndPort()}) {
    SQLServer sql_server;
    sql_server.SetLoginTimeout(-1);
    sql_server.SetLoginSecure(false);
    sql_server.Connect(server, "sa", AsSecret(standin.Password()));
    EXPECT_EQ(sql_server.Login(), "sa");
    EXPECT_EQ(sql_server.Name(), server);
    EXPECT_EQ(sql_server.PasswordCopy().View(), standin.Password());
    const Databases databases = sql_server.Databases();
    EXPECT_NE(databases.begin(), databases.end()) << server;
    sql_server.DisConnect();
    EXPECT_EQ(FailureNumber([&] { sql_server.Databases(); }), failure_number::kNotConnected);
  }
}

TEST(LoginTest, RefusedWithTheServersNumberAndText) {
  const StandinServer standin;
  const std::string wrong_password = "Errada#2";
  SQLServer sql_server;
  const auto refused = FailureOf([&] { sql_server.Connect(standin.SectionName(), "sa", AsSecret(wrong_password)); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->Number(), 18456);
  EXPECT_TRUE(Contains(refused->Description(), "Login failed for user 'sa'.")) << refused->Description();
  EXPECT_FALSE(Contains(refused->Description(), wrong_password));
  sql_server.DisConnect();
}

TEST(LoginTest, ServerNotThereFailsNamingItWithoutThePassword) {
  const testing::RefusingPort port;
  const std::string server = "127.0.0.1," + std::to_string(port.Port());
  const std::string password = "Segredo#9";
  SQLServer sql_server;
  sql_server.SetLoginTimeout(5);

  const auto failure = FailureOf([&] { sql_server.Connect(server, "sa", AsSecret(password)); });
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->Number(), 0);
  EXPECT_TRUE(Contains(failure->Description(), "Não foi possível conectar ao servidor " + server))
      << failure->Description();
  EXPECT_FALSE(Contains(failure->Description(), password));
  // The name stays readable; the password is kept by a connection alone, so
  // a failed attempt keeps no copy. The failed object disconnects quietly.
  EXPECT_EQ(sql_server.Name(), server);
  EXPECT_TRUE(sql_server.PasswordCopy().Empty());
  sql_server.DisConnect();
  EXPECT_EQ(FailureNumber([&] { sql_server.Databases(); }), failure_number::kNotConnected);
}

TEST(LoginTest, DisConnectWithoutConnectionIsHarmless) {
  SQLServer sql_server;
  sql_server.DisConnect();
  sql_server.DisConnect();
  EXPECT_EQ(FailureNumber([&] { sql_server.Databases(); }), failure_number::kNotConnected);
}

#ifdef _WIN32
// Windows has an integrated login, asked for either way: it is tried, and
// fails here only because nothing listens.
TEST(LoginTest, IntegratedLoginIsTried) {
  const testing::RefusingPort port;
  const std::string server = "127.0.0.1," + std::to_string(port.Port());
  SQLServer without_login;
  SQLServer secure;
  secure.SetLoginSecure(true);
  const auto direct = FailureOf([&] { without_login.Connect(server); });
  const auto through_secure = FailureOf([&] { secure.Connect(server, "sa", AsSecret("x")); });
  for (const auto& failure : {direct, through_secure}) {
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->Number(), failure_number::kNoIntegratedLogin);
    EXPECT_TRUE(Contains(failure->Description(), server)) << failure->Description();
  }
}
#else
// This platform has no integrated login, asked for either way.
TEST(LoginTest, IntegratedLoginFailsWithAClearDescription) {
  SQLServer without_login;
  SQLServer secure;
  secure.SetLoginSecure(true);
  const auto direct = FailureOf([&] { without_login.Connect("127.0.0.1"); });
  const auto through_secure = FailureOf([&] { secure.Connect("127.0.0.1", "sa", AsSecret("x")); });
  for (const auto& failure : {direct, through_secure}) {
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->Number(), failure_number::kNoIntegratedLogin);
    EXPECT_TRUE(Contains(failure->Description(), "login integrado")) << failure->Description();
  }
}
#endif

// The server drops every connection at its second request: the loss is said
// once, with the server's name, and the connection is made again only when asked.
TEST(LostConnectionTest, SaidWithTheServersNameAndMadeAgainOnlyWhenAsked) {
  StandinOptions options;
  options.drop_after = 2;
  const StandinServer standin(options);
  SQLServer sql_server;
  sql_server.Connect(standin.SectionName(), "sa", AsSecret(standin.Password()));
  const Databases databases = sql_server.Databases();
  const auto lost = FailureOf([&] { databases.Item("Vendas"); });
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->Number(), failure_number::kConnectionLost);
  EXPECT_EQ(lost->Description(), "A conexão com o servidor " + standin.SectionName() + " foi perdida.");
  EXPECT_EQ(FailureNumber([&] { databases.Item("Vendas"); }), failure_number::kNotConnected);
  sql_server.ReConnect();
  const Databases again = sql_server.Databases();
  EXPECT_NE(again.begin(), again.end());
}

}  // namespace
}  // namespace vormeta::server_admin
