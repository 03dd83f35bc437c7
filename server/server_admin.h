#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cancellation.h"
#include "secret.h"

// The program's server administration layer: server discovery, login, the
// database list and the compatibility level, over ODBC and the SQL Server
// Browser protocol. Members keep the names the windows know them by. Every
// member may fail with a vormeta::Failure (number and description).
namespace vormeta::server_admin {

class NameList {
 public:
  explicit NameList(std::vector<std::string> names);
  std::int16_t Count() const;
  // index runs from 1 to Count().
  const std::string& Item(std::int16_t index) const;

 private:
  std::vector<std::string> names_;
};

class Application {
 public:
  // Sections of the FreeTDS configuration in effect, then the instances the
  // SQL Server Browser on this machine reports, then (only when
  // VORMETA_BROWSE_NETWORK=1) those answering a broadcast; each name once.
  NameList ListAvailableSQLServers() const;
};

// Told of each statement before a server object sends it.
using CommandSent = std::function<void(const std::string& command)>;

struct AdminConnection;  // the connection shared by a server and its databases

class Database {
 public:
  Database(std::shared_ptr<AdminConnection> connection, std::string name);
  const std::string& Name() const { return name_; }
  // master, model, msdb, tempdb and the distribution database.
  bool SystemObject() const;
  // Changes the level on the server at once.
  void SetCompatibilityLevel(int level);

 private:
  std::shared_ptr<AdminConnection> connection_;
  std::string name_;
};

class Databases {
 public:
  Databases(std::shared_ptr<AdminConnection> connection, std::vector<Database> list);
  std::vector<Database>::const_iterator begin() const { return list_.begin(); }
  std::vector<Database>::const_iterator end() const { return list_.end(); }
  // Looked up on the server each time; fails naming the database when the
  // server has none of that name.
  Database Item(const std::string& name) const;

 private:
  std::shared_ptr<AdminConnection> connection_;
  std::vector<Database> list_;
};

class SQLServer {
 public:
  SQLServer();
  SQLServer(const SQLServer&) = delete;
  SQLServer& operator=(const SQLServer&) = delete;
  ~SQLServer();

  void SetLoginTimeout(int seconds);  // -1: the driver's own default
  void SetQueryTimeout(int seconds);  // each statement's limit; -1: the limit in effect
  void SetLoginSecure(bool secure);

  // Keeps the one copy of the password, wiped at DisConnect, to make a lost
  // connection again and to build the connection strings of the database's runs.
  void Connect(const std::string& server, const std::string& login, const Secret& password);
  // Integrated login; fails where the platform has none.
  void Connect(const std::string& server);
  // Makes a lost connection again with the same login; fails when there is
  // no login to make it with.
  void ReConnect();
  // Harmless without a connection.
  void DisConnect();
  // Gives up a pending Connect or statement (from another thread); set before Connect.
  void SetCancellation(const Cancellation* cancellation);

  const std::string& Login() const;
  const std::string& Name() const;
  // A copy of the password for one call (a comparison, the update batch);
  // empty before a successful Connect and after DisConnect.
  Secret PasswordCopy() const;
  // Every database of the server, in name order.
  server_admin::Databases Databases() const;

  CommandSent command_sent;

 private:
  int login_timeout_ = -1;
  int query_timeout_ = -1;
  bool login_secure_ = false;
  const Cancellation* cancellation_ = nullptr;
  std::string name_;
  std::string login_;
  std::shared_ptr<AdminConnection> connection_;
};

}  // namespace vormeta::server_admin
