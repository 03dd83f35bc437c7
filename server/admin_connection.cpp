#include "admin_connection.h"

#include <algorithm>
#include <charconv>

#include "failure.h"
#include "sql_server_connection.h"
#include "wait_limits.h"

namespace vormeta::server_admin {
namespace {

constexpr const char* kDatabaseList = "SELECT name, category FROM master.dbo.sysdatabases ORDER BY name";
constexpr const char* kProductVersion =
    "SELECT CONVERT(nvarchar(128), SERVERPROPERTY('ProductVersion')) AS ProductVersion";
constexpr long kDistributionCategory = 16;  // sysdatabases.category bit of a distribution database

bool IsConnectionLost(const Failure& failure) { return failure.Number() == failure_number::kConnectionLost; }

Secret ConnectionString(const LoginData& login) {
  if (!login.integrated) return SqlServerConnectionString(login.server, "", login.login, login.password);
  Secret text = SqlServerConnectionString(login.server, "", "", Secret());
  text.Append("Trusted_Connection=Yes;");
  return text;
}

// FreeTDS numbers its own failures from 20000 on; the server's keep theirs.
bool IsDriverFailure(const Failure& failure) {
  return (failure.Number() >= failure_number::kFreeTdsFirst && failure.Number() <= failure_number::kFreeTdsLast) ||
         failure.Number() == failure_number::kTimedOut;
}

WaitLimits LimitsOf(const LoginData& login) {
  WaitLimits limits = WaitLimitsInEffect();
  if (login.login_timeout >= 0) limits.login_seconds = login.login_timeout;
  if (login.query_timeout >= 0) limits.query_seconds = login.query_timeout;
  return limits;
}

std::unique_ptr<odbc::Connection> Open(const LoginData& login) {
  try {
    return std::make_unique<odbc::Connection>(ConnectionString(login), LimitsOf(login), login.cancellation);
  } catch (const Failure& failure) {
    // The driver's text speaks of no server in particular: name it.
    if (!IsDriverFailure(failure)) throw;
    throw Failure(failure.Number(),
                  "Não foi possível conectar ao servidor " + login.server + ": " + failure.Description());
  }
}

long Number(const odbc::Value& value) {
  long number = 0;
  if (value) std::from_chars(value->data(), value->data() + value->size(), number);
  return number;
}

int MajorVersionOf(const std::string& version) {
  int major = 0;
  const auto [end, error] = std::from_chars(version.data(), version.data() + version.size(), major);
  if (error != std::errc() || (end != version.data() + version.size() && *end != '.')) {
    throw Failure(failure_number::kInvalidArgument, "Versão do servidor não reconhecida: '" + version + "'.");
  }
  return major;
}

}  // namespace

AdminConnection::AdminConnection(LoginData login, const CommandSent* command_sent)
    : login_(std::move(login)), command_sent_(command_sent), connection_(Open(login_)) {}

odbc::ResultSet AdminConnection::Execute(const std::string& sql, const std::vector<std::string>& parameters) {
  if (!connection_) {
    throw Failure(failure_number::kNotConnected, "Não há conexão com o servidor " + login_.server + ".");
  }
  if (command_sent_ != nullptr && *command_sent_) (*command_sent_)(sql);
  try {
    return connection_->Execute(sql, parameters);
  } catch (const Failure& failure) {
    if (!IsConnectionLost(failure)) throw;
    // The dead connection is of no further use.
    connection_.reset();
    major_version_.reset();
    throw Failure(failure.Number(), "A conexão com o servidor " + login_.server + " foi perdida.");
  }
}

void AdminConnection::Reconnect() {
  connection_.reset();
  major_version_.reset();
  connection_ = Open(login_);
}

int AdminConnection::MajorVersion() {
  if (!major_version_) {
    const auto result = Execute(kProductVersion);
    const odbc::Value& version = result.Empty() ? odbc::Value() : result.Field(0, "ProductVersion");
    major_version_ = MajorVersionOf(version.value_or(""));
  }
  return *major_version_;
}

std::vector<std::string> AdminConnection::DatabaseNames() {
  const auto result = Execute(kDatabaseList);
  std::vector<std::string> names;
  std::set<std::string> distribution;
  for (std::size_t row = 0; row < result.rows.size(); ++row) {
    const std::string name = result.Field(row, "name").value_or("");
    if ((Number(result.Field(row, "category")) & kDistributionCategory) != 0) distribution.insert(name);
    names.push_back(name);
  }
  distribution_databases_ = std::move(distribution);
  return names;
}

bool AdminConnection::IsDistributionDatabase(const std::string& name) {
  if (!distribution_databases_) DatabaseNames();
  return distribution_databases_->contains(name);
}

void AdminConnection::Close() {
  connection_.reset();
  command_sent_ = nullptr;
  login_.password = Secret();
}

AdminConnection& Connected(const std::shared_ptr<AdminConnection>& session) {
  if (!session) throw Failure(failure_number::kNotConnected, "Não há conexão com o servidor.");
  return *session;
}

}  // namespace vormeta::server_admin
