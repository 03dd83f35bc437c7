#include <gtest/gtest.h>

#include <string>

#include "failure.h"
#include "server_admin.h"
#include "session.h"
#include "test_environment.h"

namespace vormeta::server_admin {
namespace {

// Runs an action that must fail; returns its failure.
template <typename Action>
Failure FailureOf(Action action) {
  try {
    action();
  } catch (const Failure& failure) {
    return failure;
  }
  ADD_FAILURE() << "no failure";
  return Failure(0, "");
}

TEST(LoginTest, ServerNotThereFailsWithoutShowingThePassword) {
  const testing::RefusingPort port;
  const std::string server = "127.0.0.1," + std::to_string(port.Port());
  const std::string password = "Segredo#9";
  SQLServer sql_server;
  sql_server.SetLoginTimeout(5);

  const Failure failure = FailureOf([&] { sql_server.Connect(server, "sa", password); });
  EXPECT_NE(failure.Number(), 0);
  EXPECT_NE(failure.Description().find("Não foi possível conectar ao servidor " + server), std::string::npos)
      << failure.Description();
  EXPECT_EQ(failure.Description().find(password), std::string::npos);
  // What was given stays readable, and the failed object disconnects quietly.
  EXPECT_EQ(sql_server.Name(), server);
  EXPECT_EQ(sql_server.Password(), password);
  sql_server.DisConnect();
  EXPECT_EQ(FailureOf([&] { sql_server.Databases(); }).Number(), admin_failure::kNotConnected);
}

TEST(LoginTest, DisConnectWithoutConnectionIsHarmless) {
  SQLServer sql_server;
  sql_server.DisConnect();
  sql_server.DisConnect();
  EXPECT_EQ(FailureOf([&] { sql_server.Databases(); }).Number(), admin_failure::kNotConnected);
}

// This platform has no integrated login, asked for either way.
TEST(LoginTest, IntegratedLoginFailsWithAClearDescription) {
  SQLServer without_login;
  const Failure direct = FailureOf([&] { without_login.Connect("127.0.0.1"); });
  SQLServer secure;
  secure.SetLoginSecure(true);
  const Failure through_secure = FailureOf([&] { secure.Connect("127.0.0.1", "sa", "x"); });
  for (const Failure& failure : {direct, through_secure}) {
    EXPECT_EQ(failure.Number(), admin_failure::kNoIntegratedLogin);
    EXPECT_NE(failure.Description().find("login integrado"), std::string::npos) << failure.Description();
  }
}

}  // namespace
}  // namespace vormeta::server_admin
