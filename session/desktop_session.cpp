#include "desktop_session.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "batch_runner.h"
#include "odbc_catalog.h"
#include "sql_server_connection.h"

namespace vormeta {
namespace {

constexpr int kCompatibilityLevel = 80;
constexpr const char* kBatchFile = "Atualiza_Tabelas.bat";
constexpr const char* kResultFile = "resultado.txt";

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

}  // namespace

DesktopSession::DesktopSession()
    : limits_(WaitLimitsInEffect()), files_(InstallFiles()), application_(std::make_unique<server_admin::Application>()) {}

DesktopSession::~DesktopSession() { End(); }

DesktopSession::Login DesktopSession::LogIn(const std::string& server, const std::string& login,
                                            const Secret& password, std::shared_ptr<Cancellation> cancellation) {
  auto attempt = std::make_shared<server_admin::SQLServer>();
  attempt->SetCancellation(cancellation.get());
  attempt->SetLoginTimeout(limits_.login_seconds);
  attempt->SetLoginSecure(false);
  {
    const std::lock_guard state(state_);
    // The object of an earlier attempt is dropped without disconnecting it.
    pending_ = cancellation;
    server_ = attempt;
    level_refusal_said_ = false;
    last_outcome_ = Outcome::kNone;
    last_compared_.clear();
    selected_database_.clear();
  }
  const std::lock_guard work(work_);
  attempt->Connect(server, login, password);
  Login result{attempt->Login(), {}, std::nullopt};
  for (const server_admin::Database& database : attempt->Databases()) {
    if (!database.SystemObject()) result.databases.push_back(database.Name());
  }
  if (!result.databases.empty()) result.level_refusal = SetLevel(result.databases.front());
  return result;
}

void DesktopSession::CancelPending() {
  std::shared_ptr<Cancellation> pending;
  {
    const std::lock_guard state(state_);
    pending = pending_;
  }
  if (pending) pending->Request("Operação cancelada pelo usuário.");
}

bool DesktopSession::Disconnect() {
  std::shared_ptr<server_admin::SQLServer> server;
  {
    const std::lock_guard state(state_);
    server = std::move(server_);
  }
  if (!server) return false;
  const std::lock_guard work(work_);
  server->DisConnect();
  return true;
}

void DesktopSession::End() {
  CancelPending();
  Disconnect();
}

std::string DesktopSession::ServerName() const {
  const std::lock_guard state(state_);
  return server_ ? server_->Name() : std::string();
}

std::string DesktopSession::LoginName() const {
  const std::lock_guard state(state_);
  return server_ ? server_->Login() : std::string();
}

std::string DesktopSession::SelectedDatabase() const {
  const std::lock_guard state(state_);
  return selected_database_;
}

std::shared_ptr<server_admin::SQLServer> DesktopSession::Server() const {
  const std::lock_guard state(state_);
  if (!server_) throw Failure(failure_number::kNotConnected, "Nenhum servidor conectado.");
  return server_;
}

std::optional<Failure> DesktopSession::SelectDatabase(const std::string& name) {
  const std::lock_guard work(work_);
  return SetLevel(name);
}

// Called with work_ held. A server that refuses level 80 would refuse every
// selection alike: the user hears of it once per login.
std::optional<Failure> DesktopSession::SetLevel(const std::string& name) {
  const auto server = Server();
  {
    const std::lock_guard state(state_);
    selected_database_ = name;
  }
  try {
    server->Databases().Item(name).SetCompatibilityLevel(kCompatibilityLevel);
  } catch (const Failure& failure) {
    if (failure.Number() != failure_number::kLevelRefused) throw;
    const std::lock_guard state(state_);
    if (level_refusal_said_) return std::nullopt;
    level_refusal_said_ = true;
    return failure;
  }
  return std::nullopt;
}

void DesktopSession::LookUpSelectedDatabase() {
  const std::lock_guard work(work_);
  Server()->Databases().Item(SelectedDatabase());
}

ComparisonOutcome DesktopSession::Compare(const Cancellation& cancellation, RunProgress* progress,
                                          bool analyse_data) {
  ComparisonRequest request;
  Secret password;
  {
    const std::lock_guard state(state_);
    if (!server_) throw Failure(failure_number::kNotConnected, "Nenhum servidor conectado.");
    if (last_outcome_ == Outcome::kRunning) {
      throw Failure(failure_number::kRunInProgress, "Uma comparação já está em andamento.");
    }
    password = server_->PasswordCopy();
    request = {server_->Name(), selected_database_, &password, files_, analyse_data, limits_, &cancellation, progress};
    last_outcome_ = Outcome::kRunning;
    last_compared_ = selected_database_;
  }
  ComparisonOutcome outcome = CompareDatabase(request);
  const std::lock_guard state(state_);
  if (!outcome.failure) {
    last_outcome_ = Outcome::kCompleted;
    return outcome;
  }
  last_outcome_ = outcome.failure->Number() == failure_number::kCancelled ? Outcome::kCancelled : Outcome::kFailed;
  throw *outcome.failure;
}

ExportResult DesktopSession::ExportDictionary(const std::string& path) {
  std::string server, database;
  Secret password;
  std::shared_ptr<Cancellation> cancellation;
  {
    const std::lock_guard state(state_);
    if (!server_) throw Failure(failure_number::kNotConnected, "Nenhum servidor conectado.");
    server = server_->Name();
    database = selected_database_;
    password = server_->PasswordCopy();
    cancellation = pending_;
  }
  OdbcCatalog catalog(SqlServerConnectionString(server, database, "sa", password), limits_, cancellation.get());
  return vormeta::ExportDictionary(catalog, path);
}

bool DesktopSession::ComparisonRunning() const {
  const std::lock_guard state(state_);
  return last_outcome_ == Outcome::kRunning;
}

std::optional<std::string> DesktopSession::UpdateQuestion() const {
  const std::lock_guard state(state_);
  std::string reason;
  switch (last_outcome_) {
    case Outcome::kNone:
      reason = "Nenhuma comparação foi feita nesta sessão: o script pode ser de outra comparação.";
      break;
    case Outcome::kRunning:
      reason = "A comparação do banco de dados " + last_compared_ + " ainda está em andamento.";
      break;
    case Outcome::kFailed:
      reason = "A última comparação, do banco de dados " + last_compared_ + ", falhou: o script pode estar incompleto.";
      break;
    case Outcome::kCancelled:
      reason = "A última comparação, do banco de dados " + last_compared_ + ", foi cancelada: o script está incompleto.";
      break;
    case Outcome::kCompleted:
      if (last_compared_ == selected_database_) return std::nullopt;
      reason = "A última comparação desta sessão foi do banco de dados " + last_compared_ + ", não do banco " +
               selected_database_ + ".";
      break;
  }
  return reason + "\n\nServidor: " + (server_ ? server_->Name() : std::string()) +
         "\nBanco de dados: " + selected_database_ + "\nScript: " + files_.script +
         "\n\nExecutar a atualização mesmo assim?";
}

DesktopSession::UpdateOutcome DesktopSession::RunUpdate() {
  std::string server, database;
  Secret password;
  {
    const std::lock_guard state(state_);
    if (!server_) throw Failure(failure_number::kNotConnected, "Nenhum servidor conectado.");
    server = server_->Name();
    database = selected_database_;
    password = server_->PasswordCopy();
  }
  UpdateOutcome outcome;
  outcome.exit_code = update::RunUpdateBatch(kBatchFile, server, database, password, files_.folder);
  const auto result = ReadFile(kResultFile);
  outcome.result_found = result.has_value();
  if (result) outcome.server_errors = update::CountServerErrors(*result);
  return outcome;
}

void DesktopSession::Reconnect() {
  const std::lock_guard work(work_);
  Server()->ReConnect();
}

bool DesktopSession::IsConnectionLost(const Failure& failure) {
  return failure.Number() == failure_number::kConnectionLost || failure.Number() == failure_number::kNotConnected;
}

}  // namespace vormeta
