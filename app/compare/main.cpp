// vormeta-compare: comparison runs, and the dictionary export, from the command line.

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cancellation.h"
#include "command_options.h"
#include "console.h"
#include "database_runs.h"
#include "dictionary_export.h"
#include "failure.h"
#include "odbc_catalog.h"
#include "process_environment.h"
#include "run_files.h"
#include "server_admin.h"
#include "sql_server_connection.h"
#include "terminal_progress.h"
#include "text_codec.h"

namespace {

using namespace vormeta::command;

// The password from the environment (taken out of it), else one line of
// standard input.
vormeta::Secret ReadPassword() {
  if (auto password = vormeta::process::TakeEnvironmentVariable("VORMETA_PASSWORD")) {
    return vormeta::Secret(std::move(*password));
  }
  return vormeta::Secret(vormeta::console::ReadSecretLine("Senha do login sa: "));
}

// Every line on a terminal shows the control characters of the names and
// paths it holds escaped: no name prints as lines of its own.
std::string OneLine(const std::string& text) { return vormeta::text::EscapeControls(text); }

void PrintSummary(const vormeta::RunFiles& files, const vormeta::RunSummary& s) {
  std::cout << "Script: " << OneLine(files.script) << '\n'
            << "Log: " << OneLine(files.log) << '\n'
            << "Tabelas comparadas: " << s.tables_compared << "; tabelas ausentes: " << s.tables_missing
            << "; colunas ausentes: " << s.columns_missing << "; colunas alteradas: " << s.columns_altered
            << "; instruções gravadas: " << s.statements_written << '\n';
}

void PrintFailure(const vormeta::Failure& failure) {
  std::cerr << "Erro " << failure.Number() << ": " << OneLine(failure.Description()) << '\n';
}

// One database into the installation folder, as the program has always run.
int CompareSingle(const Options& options, const RunSettings& settings, TerminalProgress& display) {
  vormeta::RunFiles files = vormeta::InstallFiles();
  files.report = options.report.value_or("");
  const auto progress = display.ForRun("");
  const vormeta::ComparisonOutcome run =
      vormeta::CompareDatabase(settings.Request(options.databases.front(), files, progress.get()));
  display.Clear();
  // A run that ended but whose analysis or report could not be written still
  // tells what its script and log hold.
  if (run.failure && !run.files_written) throw *run.failure;
  PrintSummary(run.files, run.summary);
  if (!run.risks.file_failure) {
    std::cout << "Análise: " << OneLine(run.files.analysis) << '\n' << RisksPhrase(run.risks) << '\n';
  }
  if (run.risks.failure && run.risks.failure->Number() != vormeta::failure_number::kCancelled) {
    std::cerr << "A análise de riscos não foi concluída. Erro " << run.risks.failure->Number() << ": "
              << OneLine(run.risks.failure->Description()) << '\n';
  }
  if (run.failure) PrintFailure(*run.failure);
  return Status(run);
}

// The user databases the main window lists, in name order.
std::vector<std::string> UserDatabases(const RunSettings& settings) {
  vormeta::server_admin::SQLServer server;
  server.SetLoginTimeout(settings.limits.login_seconds);
  server.SetQueryTimeout(settings.limits.query_seconds);
  server.SetCancellation(settings.cancellation);
  server.Connect(settings.server, "sa", *settings.password);
  std::vector<std::string> names;
  for (const auto& database : server.Databases()) {
    if (!database.SystemObject()) names.push_back(database.Name());
  }
  server.DisConnect();
  return names;
}

// The report's file name, for the folder of each database.
std::string FileNameOf(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int CompareMany(const Options& options, const RunSettings& settings, TerminalProgress& display) {
  const std::vector<std::string> databases = options.all_databases ? UserDatabases(settings) : options.databases;
  if (databases.empty()) {
    std::cout << "O servidor não tem bancos de usuário.\n";
    return kMatches;
  }
  std::optional<std::string> report_name;
  if (options.report) report_name = FileNameOf(*options.report);
  return CompareDatabases(settings, databases, *options.output_dir, report_name, options.jobs, display);
}

int ExportDictionary(const Options& options, const RunSettings& settings) {
  const std::string& database = options.databases.front();
  vormeta::OdbcCatalog catalog(vormeta::SqlServerConnectionString(settings.server, database, "sa", *settings.password),
                               settings.limits, settings.cancellation);
  const vormeta::ExportResult result = vormeta::ExportDictionary(catalog, *options.export_dictionary);
  for (const std::string& column : result.left_out) std::cerr << "Coluna deixada de fora: " << OneLine(column) << '\n';
  for (const std::string& column : result.without_default) {
    std::cerr << "Coluna sem o seu default: " << OneLine(column) << '\n';
  }
  std::cout << "Dicionário: " << OneLine(*options.export_dictionary) << '\n'
            << "Tabelas: " << result.tables << "; colunas: " << result.columns
            << "; colunas deixadas de fora: " << result.left_out.size()
            << "; colunas sem o seu default: " << result.without_default.size() << '\n';
  return kMatches;
}

int Run(const Options& options) {
  vormeta::Cancellation cancellation;
  // Ctrl+C and its kin cancel the runs; the cancellation calls into the
  // driver, so it never runs in a signal handler.
  const vormeta::console::InterruptWatcher watcher([&cancellation](const std::string& what) {
    const std::string why = "Comparação cancelada: " + what + ".";
    // The password's read never returns on an interrupt: nothing has begun,
    // so the program ends here, flushing no stream (that read holds stdin's lock).
    if (vormeta::console::AbandonSecretLine()) {
      std::cerr << "Erro " << vormeta::failure_number::kCancelled << ": " << OneLine(why) << std::endl;
      vormeta::console::RestoreOutput();
      vormeta::process::EndAtOnce(kFailed);
    }
    cancellation.Request(why);
  });
  // The folder's failure comes before the password is asked for.
  if (!options.export_dictionary) vormeta::PrepareInstallDir();
  // Wiped when the runs end, however they end.
  const vormeta::Secret password = ReadPassword();
  const RunSettings settings{options.server, &password, options.limits, &cancellation, options.analyse_data};
  TerminalProgress display(!options.quiet && vormeta::console::ErrorIsTerminal());
  if (options.export_dictionary) return ExportDictionary(options, settings);
  if (options.SingleRun()) return CompareSingle(options, settings, display);
  return CompareMany(options, settings, display);
}

// A connection given up on may still have a thread inside the driver: end
// the process without running the teardown it could race with.
[[noreturn]] void Exit(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  vormeta::console::RestoreOutput();
  vormeta::process::EndAtOnce(status);
}

}  // namespace

int main(int argc, char** argv) {
  // Before the password is read from anywhere.
  vormeta::process::KeepMemoryPrivate();
  vormeta::process::KeepFileSizeLimitsAsWriteFailures();
  vormeta::console::BeginUtf8Output();
  Options options;
  try {
    options.limits = vormeta::WaitLimitsInEffect();
    switch (ParseArguments(vormeta::process::Utf8Arguments(argc, argv), options)) {
      case Request::kHelp:
        std::cout << kUsage;
        Exit(kMatches);
      case Request::kVersion:
        std::cout << "vormeta-compare " << VORMETA_VERSION << '\n';
        Exit(kMatches);
      case Request::kRun:
        break;
    }
  } catch (const vormeta::Failure& failure) {
    std::cerr << OneLine(failure.Description()) << "\nUse --help para ver as opções.\n";
    Exit(kFailed);
  }
  try {
    Exit(Run(options));
  } catch (const vormeta::Failure& failure) {
    PrintFailure(failure);
  } catch (const std::exception& failure) {
    std::cerr << "Erro: " << OneLine(failure.what()) << '\n';
  }
  Exit(kFailed);
}
