#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cancellation.h"
#include "odbc_client.h"
#include "server_admin.h"

namespace vormeta::server_admin {

// What a login sends; kept, in memory only, to make a lost connection again.
struct LoginData {
  std::string server;
  std::string login;
  Secret password;
  bool integrated = false;
  int login_timeout = -1;  // seconds; -1: the limit in effect
  int query_timeout = -1;  // seconds for each statement; -1: the limit in effect
  const Cancellation* cancellation = nullptr;  // gives up a pending login or statement
};

// One connection to a server, shared by the server object and the database
// objects made from it.
struct AdminConnection {
 public:
  // Connects at once; fails with the driver's number and text.
  AdminConnection(LoginData login, const CommandSent* command_sent);
  AdminConnection(const AdminConnection&) = delete;
  AdminConnection& operator=(const AdminConnection&) = delete;

  const std::string& ServerName() const { return login_.server; }
  // The one copy of the password the program keeps; empty once closed.
  const Secret& Password() const { return login_.password; }

  // Makes the connection again with the same login.
  void Reconnect();

  // Tells CommandSent before sending. A lost connection is said once, with
  // the server's name, and the connection is of no further use until Reconnect.
  odbc::ResultSet Execute(const std::string& sql, const std::vector<std::string>& parameters = {});

  // The server's major version, asked once per connection.
  int MajorVersion();

  // Every database name, in the server's name order.
  std::vector<std::string> DatabaseNames();
  // From the latest database list, asked for when there is none yet.
  bool IsDistributionDatabase(const std::string& name);

  // Ends the connection and forgets the login; harmless when already closed.
  void Close();

 private:
  LoginData login_;
  const CommandSent* command_sent_;
  std::unique_ptr<odbc::Connection> connection_;
  std::optional<int> major_version_;
  std::optional<std::set<std::string>> distribution_databases_;
};

// The session of a live object; fails when there is none.
AdminConnection& Connected(const std::shared_ptr<AdminConnection>& session);

}  // namespace vormeta::server_admin
