#include "desktop_session.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "batch_runner.h"
#include "odbc_catalog.h"
#include "sql_server_connection.h"
#include "text_file.h"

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

// FreeTDS's own numbers for a link that broke under a call: read or write
// failed, the server's answer ended, the connection is dead. Over a slow
// link the first call after the server closed the session gets one of these
// rather than the client's "connection lost".
constexpr long kFreeTdsLinkFailures[] = {20004, 20006, 20017, 20047};

// Passes a run's progress on, and takes the script's fingerprint as soon as
// the script is whole, while the run still holds the folder: no other
// comparison can have rewritten it yet.
class ScriptTaker : public RunProgress {
 public:
  ScriptTaker(RunProgress* next, std::string script) : next_(next), script_(std::move(script)) {}

  void TableStarted(std::int64_t index, std::int64_t count, const std::string& table) override {
    if (next_) next_->TableStarted(index, count, table);
  }
  void FilesWritten() override {
    written_ = FingerprintOf(script_);
    if (next_) next_->FilesWritten();
  }
  void AnalysisTableStarted(std::int64_t index, std::int64_t count, const std::string& table) override {
    if (next_) next_->AnalysisTableStarted(index, count, table);
  }

  const std::optional<ScriptFingerprint>& Written() const { return written_; }

 private:
  RunProgress* next_;
  std::string script_;
  std::optional<ScriptFingerprint> written_;
};

// "8 instruções (1234 bytes)"
std::string Described(const ScriptFingerprint& script) {
  return StatementCount(script.statements) + " (" + std::to_string(script.bytes) + " bytes)";
}

// Why the script on disk is not the one the comparison of database wrote.
std::string HowTheScriptDiffers(const std::string& database, const ScriptFingerprint& written,
                                const ScriptFingerprint& now) {
  const std::string which = "o script que a comparação do banco de dados " + database + " gravou nesta sessão";
  if (!now.found) return "O arquivo não existe mais: " + which + " foi apagado ou movido.";
  std::string text = "O script não é " + which + ": ela gravou " + Described(written) + "; o arquivo tem agora ";
  text += now.bytes == written.bytes && now.statements == written.statements ? "o mesmo tamanho, mas outro conteúdo."
                                                                             : Described(now) + ".";
  return text + " Outra comparação, desta ou de outra sessão, ou uma edição o regravou.";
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
    compared_script_.reset();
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
    compared_script_.reset();
  }
  ScriptTaker script(progress, files_.script);
  request.progress = &script;
  ComparisonOutcome outcome = CompareDatabase(request);
  const std::lock_guard state(state_);
  if (!outcome.failure) {
    last_outcome_ = Outcome::kCompleted;
    compared_script_ = script.Written();
    return outcome;
  }
  last_outcome_ = outcome.failure->Number() == failure_number::kCancelled ? Outcome::kCancelled : Outcome::kFailed;
  throw *outcome.failure;
}

DesktopSession::DictionaryExport DesktopSession::ExportDictionary(const std::string& path) {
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
  DictionaryExport written{vormeta::ExportDictionary(catalog, path), path + ".fora.txt"};
  const ExportResult& result = written.result;
  if (result.left_out.empty() && result.without_default.empty()) {
    // A list beside it from an earlier export would speak of columns this one wrote.
    std::error_code ignored;
    std::filesystem::remove(text::FileSystemPath(written.left_out_file), ignored);
    written.left_out_file.clear();
    return written;
  }
  text::LineWriter list(written.left_out_file);
  list.WriteRecord({"Dicionário " + path + ", do banco de dados " + database + " no servidor " + server});
  const auto write_list = [&list](const std::string& heading, const std::vector<std::string>& columns) {
    list.WriteRecord({"", heading + " (" + std::to_string(columns.size()) + "):"});
    for (const std::string& column : columns) list.WriteRecord({column});
  };
  write_list("Colunas deixadas de fora, que o dicionário não sabe dizer", result.left_out);
  write_list("Colunas escritas sem o seu default", result.without_default);
  list.Close();
  return written;
}

bool DesktopSession::ComparisonRunning() const {
  const std::lock_guard state(state_);
  return last_outcome_ == Outcome::kRunning;
}

DesktopSession::UpdateTarget DesktopSession::UpdateTargetNow() const {
  // The file is read outside the lock: a comparison may be writing it.
  const ScriptFingerprint now = FingerprintOf(files_.script);
  const std::lock_guard state(state_);
  UpdateTarget target{server_ ? server_->Name() : std::string(), selected_database_, files_.script, now, false, {}};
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
      if (last_compared_ != selected_database_) {
        reason = "A última comparação desta sessão foi do banco de dados " + last_compared_ + ", não do banco " +
                 selected_database_ + ".";
      } else if (!compared_script_ || !compared_script_->found || now != *compared_script_) {
        reason = HowTheScriptDiffers(last_compared_, compared_script_.value_or(ScriptFingerprint{}), now);
      } else {
        target.compared_here = true;
        return target;
      }
      break;
  }
  target.question = reason + "\n\nServidor: " + target.server + "\nBanco de dados: " + target.database +
                    "\nScript: " + target.script_path + " (" +
                    (now.found ? StatementCount(now.statements) : std::string("não encontrado")) +
                    ")\n\nExecutar a atualização mesmo assim?";
  return target;
}

DesktopSession::UpdateOutcome DesktopSession::RunUpdate() { return RunUpdate(UpdateControl{}); }

DesktopSession::UpdateOutcome DesktopSession::RunUpdate(const UpdateControl& control) {
  if (control.script && FingerprintOf(files_.script) != *control.script) {
    throw Failure(failure_number::kInvalidArgument,
                  "O script " + files_.script + " mudou depois que a atualização foi pedida: nada foi executado.");
  }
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
  // What the batch leaves is this run's, or nothing: never the last run's.
  std::error_code ignored;
  std::filesystem::remove(kResultFile, ignored);
  outcome.exit_code =
      update::RunUpdateBatch(kBatchFile, server, database, password, files_.folder, {control.on_statements, control.stop});
  outcome.stopped = control.stop && control.stop->Requested();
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
  return failure.Number() == failure_number::kConnectionLost || failure.Number() == failure_number::kNotConnected ||
         std::ranges::find(kFreeTdsLinkFailures, failure.Number()) != std::end(kFreeTdsLinkFailures);
}

}  // namespace vormeta
