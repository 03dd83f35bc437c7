#include "server_admin.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "failure.h"
#include "freetds_config.h"
#include "admin_connection.h"
#include "ssrp_browser.h"

namespace vormeta::server_admin {
namespace {

constexpr std::size_t kMostNames = std::numeric_limits<std::int16_t>::max();

bool SameName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Host and section names ignore letter case, so "SRV" and "srv" are one server.
void AddOnce(std::vector<std::string>& names, const std::string& name) {
  const auto same = [&name](const std::string& known) { return SameName(known, name); };
  if (std::none_of(names.begin(), names.end(), same)) names.push_back(name);
}

// FreeTDS sections name servers only where FreeTDS is the driver.
std::vector<std::string> ConfiguredServers() {
  std::vector<std::string> names;
#ifndef _WIN32
  for (const auto& section : freetds::ReadServerSections(freetds::ConfigPath())) {
    if (freetds::SpeaksSqlServer(section)) names.push_back(section.name);
  }
#endif
  return names;
}

bool BrowseNetwork() {
  const char* setting = std::getenv("VORMETA_BROWSE_NETWORK");
  return setting != nullptr && std::string_view(setting) == "1";
}

std::string BracketQuoted(std::string_view name) {
  std::string quoted = "[";
  for (char c : name) {
    quoted += c;
    if (c == ']') quoted += ']';
  }
  return quoted + "]";
}

}  // namespace

NameList::NameList(std::vector<std::string> names) : names_(std::move(names)) {
  if (names_.size() > kMostNames) names_.resize(kMostNames);
}

std::int16_t NameList::Count() const { return static_cast<std::int16_t>(names_.size()); }

const std::string& NameList::Item(std::int16_t index) const {
  if (index < 1 || index > Count()) {
    throw Failure(failure_number::kOutOfRange, "Índice fora do intervalo: " + std::to_string(index) + ".");
  }
  return names_[static_cast<std::size_t>(index - 1)];
}

NameList Application::ListAvailableSQLServers() const {
  std::vector<std::string> names;
  for (const auto& name : ConfiguredServers()) AddOnce(names, name);
  const auto endpoint = ssrp::EndpointInEffect();
  for (const auto& name : ssrp::AskLocalBrowser(endpoint)) AddOnce(names, name);
  if (BrowseNetwork()) {
    for (const auto& name : ssrp::AskNetworkBrowsers(endpoint)) AddOnce(names, name);
  }
  return NameList(std::move(names));
}

Database::Database(std::shared_ptr<AdminConnection> connection, std::string name)
    : connection_(std::move(connection)), name_(std::move(name)) {}

bool Database::SystemObject() const {
  static constexpr std::array<std::string_view, 4> kSystemDatabases = {"master", "model", "msdb", "tempdb"};
  return std::find(kSystemDatabases.begin(), kSystemDatabases.end(), name_) != kSystemDatabases.end() ||
         Connected(connection_).IsDistributionDatabase(name_);
}

// ALTER DATABASE knows COMPATIBILITY_LEVEL from SQL Server 2008 (major
// version 10) on; older servers have only sp_dbcmptlevel.
void Database::SetCompatibilityLevel(int level) {
  AdminConnection& connection = Connected(connection_);
  const std::string value = std::to_string(level);
  if (connection.MajorVersion() >= 10) {
    connection.Execute("ALTER DATABASE " + BracketQuoted(name_) + " SET COMPATIBILITY_LEVEL = " + value);
  } else {
    connection.Execute("EXEC sp_dbcmptlevel ?, ?", {name_, value});
  }
}

Databases::Databases(std::shared_ptr<AdminConnection> connection, std::vector<Database> list)
    : connection_(std::move(connection)), list_(std::move(list)) {}

Database Databases::Item(const std::string& name) const {
  AdminConnection& connection = Connected(connection_);
  const auto found = connection.Execute("SELECT name FROM master.dbo.sysdatabases WHERE name = ?", {name});
  if (found.Empty() || !found.Field(0, "name")) {
    throw Failure(failure_number::kNoSuchDatabase,
                  "O banco de dados '" + name + "' não existe no servidor " + connection.ServerName() + ".");
  }
  return Database(connection_, *found.Field(0, "name"));
}

SQLServer::SQLServer() = default;

SQLServer::~SQLServer() { DisConnect(); }

void SQLServer::SetLoginTimeout(int seconds) { login_timeout_ = seconds; }
void SQLServer::SetQueryTimeout(int seconds) { query_timeout_ = seconds; }
void SQLServer::SetLoginSecure(bool secure) { login_secure_ = secure; }

// With LoginSecure set, the login and password are not sent, as in an
// integrated login.
void SQLServer::Connect(const std::string& server, const std::string& login, const Secret& password) {
  if (login_secure_) {
    Connect(server);
    return;
  }
  DisConnect();
  name_ = server;
  login_ = login;
  connection_ = std::make_shared<AdminConnection>(
      LoginData{server, login, password.Copy(), false, login_timeout_, query_timeout_, cancellation_}, &command_sent);
}

void SQLServer::Connect(const std::string& server) {
  DisConnect();
  name_ = server;
  login_.clear();
#ifdef _WIN32
  connection_ = std::make_shared<AdminConnection>(
      LoginData{server, {}, {}, true, login_timeout_, query_timeout_, cancellation_}, &command_sent);
#else
  throw Failure(failure_number::kNoIntegratedLogin,
                "O login integrado do Windows não existe neste sistema: informe o usuário e a senha do SQL Server.");
#endif
}

// Database objects still held by the caller fail from now on as not connected.
void SQLServer::DisConnect() {
  if (!connection_) return;
  connection_->Close();
  connection_.reset();
}

void SQLServer::ReConnect() { Connected(connection_).Reconnect(); }

void SQLServer::SetCancellation(const Cancellation* cancellation) { cancellation_ = cancellation; }

const std::string& SQLServer::Login() const { return login_; }
const std::string& SQLServer::Name() const { return name_; }

Secret SQLServer::PasswordCopy() const { return connection_ ? connection_->Password().Copy() : Secret(); }

server_admin::Databases SQLServer::Databases() const {
  std::vector<Database> list;
  for (auto& name : Connected(connection_).DatabaseNames()) list.emplace_back(connection_, std::move(name));
  return server_admin::Databases(connection_, std::move(list));
}

}  // namespace vormeta::server_admin
