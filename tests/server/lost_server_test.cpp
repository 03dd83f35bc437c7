// The server lost under the login and under each step of the database list:
// a failure with a number and a description, never a crash or a hang.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>

#include "server_admin.h"
#include "standin_server.h"
#include "test_environment.h"

namespace vormeta::server_admin {
namespace {

using testing::FailureOf;
using vormeta::testing::StandinOptions;
using vormeta::testing::StandinServer;
using vormeta::testing::AsSecret;

// Accepts connections on 127.0.0.1 and closes each at once, in the middle of
// the login's handshake (the driver may try more than once), until it ends
// or ten seconds have passed.
class ClosingListener {
 public:
  ClosingListener() {
    socket_.Listen();
    closer_ = std::thread([this] {
      for (int round = 0; round < 100 && !done_; ++round) socket_.AcceptAndClose(std::chrono::milliseconds(100));
    });
  }
  ~ClosingListener() {
    done_ = true;
    closer_.join();
  }
  int Port() const { return socket_.Port(); }

 private:
  testing::LoopbackSocket socket_{testing::LoopbackSocket::Kind::kStream};
  std::atomic<bool> done_{false};
  std::thread closer_;
};

TEST(LostServerTest, LoginLosingTheServerFails) {
  const ClosingListener listener;
  SQLServer sql_server;
  sql_server.SetLoginTimeout(5);
  const auto failure = FailureOf([&] { sql_server.Connect("127.0.0.1," + std::to_string(listener.Port()), "sa", AsSecret("x")); });
  ASSERT_TRUE(failure);
  // FreeTDS's error has no number here ("Erro 0"); the number and the reason
  // are those of the warning it files beside it, which depend on where in
  // the handshake the connection closed.
  const std::map<long, std::string> reasons = {{20002, "Adaptive Server connection failed"},
                                               {20017, "Unexpected EOF from the server"}};
  ASSERT_TRUE(reasons.contains(failure->Number())) << failure->Number() << " " << failure->Description();
  EXPECT_EQ(failure->Description(), "Não foi possível conectar ao servidor 127.0.0.1," +
                                        std::to_string(listener.Port()) +
                                        ": [FreeTDS][SQL Server]Unable to connect to data source: " +
                                        reasons.at(failure->Number()));
  sql_server.DisConnect();
}

TEST(LostServerTest, EachStepOfTheDatabaseListLosingTheServerFails) {
  // Requests after the login: the list, the lookup, the version, the level.
  for (int lost_at = 1; lost_at <= 4; ++lost_at) {
    SCOPED_TRACE("lost at request " + std::to_string(lost_at));
    StandinOptions options;
    options.drop_after = lost_at;
    const StandinServer standin(options);
    SQLServer sql_server;
    sql_server.Connect(standin.SectionName(), "sa", AsSecret(standin.Password()));
    const auto failure = FailureOf([&] {
      const Databases databases = sql_server.Databases();
      databases.Item("Vendas").SetCompatibilityLevel(80);
    });
    ASSERT_TRUE(failure);
    EXPECT_FALSE(failure->Description().empty());
    EXPECT_TRUE(FailureOf([&] { sql_server.Databases(); })) << "a lost server stays lost without reconnection";
    sql_server.DisConnect();
  }
}

}  // namespace
}  // namespace vormeta::server_admin
