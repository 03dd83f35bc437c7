// vormeta-compare: one comparison run from the command line.

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cancellation.h"
#include "comparison_run.h"
#include "console.h"
#include "failure.h"
#include "odbc_client.h"
#include "process_environment.h"
#include "risk_analysis.h"
#include "sql_server_connection.h"
#include "wait_limits.h"

namespace {

constexpr int kMatches = 0;
constexpr int kDiffers = 1;
constexpr int kFailed = 2;
constexpr int kRisky = 3;

constexpr std::string_view kUsage = R"(Uso: vormeta-compare --server NOME --database NOME [opções]

Compara a estrutura das tabelas do banco de dados com o dicionário de dados
(dicionario.txt) e grava o script de atualização (scripts/script_atualiza.sql)
e o log das diferenças (log_dicionario.txt) na pasta de instalação, como o
botão "Iniciar comparação de bancos de dados" do programa. O banco não é
alterado.

  --server NOME              servidor: nome ou endereço, host\instância,
                             host,porta ou uma seção da configuração do FreeTDS
  --database NOME            banco de dados a comparar
  --login-timeout SEGUNDOS   espera máxima pelo login (padrão 15; 0 = sem limite)
  --query-timeout SEGUNDOS   espera máxima por cada consulta (padrão 120;
                             0 = sem limite)
  --analyse-data             a análise de riscos também lê os dados das
                             tabelas alteradas (pode demorar)
  --version                  mostra a versão
  --help                     mostra este texto

A senha do login sa vem da variável de ambiente VORMETA_PASSWORD, quando
definida; senão, da primeira linha da entrada padrão (num terminal ela é
pedida sem eco). Nunca de um argumento.

A pasta de instalação é /opt/vormeta/; a variável VORMETA_HOME a substitui.
VORMETA_LOGIN_TIMEOUT e VORMETA_QUERY_TIMEOUT mudam as esperas padrão.
Uma comparação por vez usa a pasta de instalação.

Se a comparação falhar ou for interrompida (Ctrl+C, SIGTERM) depois de
começar, o log termina com uma linha que diz por quê e o script termina
depois de uma instrução inteira; se falhar antes, os arquivos anteriores
ficam como estavam.

Depois de gravar o script, uma análise de riscos (analise_riscos.txt, ao lado
do log) diz o que cada mudança fará aos dados e quais o SQL Server recusará.

Saída: 0 quando o script não tem instruções (o banco confere com o
dicionário), 1 quando tem, 2 em caso de falha ou interrupção (número e
descrição na saída de erro), 3 quando a análise de riscos encontra uma
mudança que falhará ou perderá dados.
)";

struct Options {
  std::string server;
  std::string database;
  vormeta::WaitLimits limits;
  bool analyse_data = false;
};

enum class Request { kRun, kHelp, kVersion };

// Parses "--name value" and "--name=value"; nothing else is accepted. Fails
// with a message for the user.
Request ParseArguments(const std::vector<std::string>& argv, Options& options) {
  bool has_server = false, has_database = false;
  const std::size_t argc = argv.size();
  for (std::size_t i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") return Request::kHelp;
    if (arg == "--version") return Request::kVersion;
    if (arg == "--analyse-data") {
      options.analyse_data = true;
      continue;
    }
    std::string value;
    const auto equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    if (equals != std::string_view::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      throw vormeta::Failure(vormeta::failure_number::kInvalidArgument, "Falta o valor de " + std::string(arg) + ".");
    }
    if (name == "--server") {
      options.server = value;
      has_server = true;
    } else if (name == "--database") {
      options.database = value;
      has_database = true;
    } else if (name == "--login-timeout") {
      options.limits.login_seconds = vormeta::ParseSeconds(value, "--login-timeout");
    } else if (name == "--query-timeout") {
      options.limits.query_seconds = vormeta::ParseSeconds(value, "--query-timeout");
    } else {
      throw vormeta::Failure(vormeta::failure_number::kInvalidArgument, "Opção desconhecida: " + std::string(name));
    }
  }
  if (!has_server || !has_database) {
    throw vormeta::Failure(vormeta::failure_number::kInvalidArgument, "Informe --server e --database.");
  }
  return Request::kRun;
}

// The password from the environment, else one line of standard input.
std::string ReadPassword() {
  if (auto password = vormeta::process::EnvironmentVariable("VORMETA_PASSWORD")) return *password;
  return vormeta::console::ReadSecretLine("Senha do login sa: ");
}

void PrintSummary(const vormeta::RunSummary& s) {
  const std::string dir = vormeta::InstallDir();
  std::cout << "Script: " << vormeta::ScriptPath(dir) << '\n'
            << "Log: " << vormeta::LogPath(dir) << '\n'
            << "Tabelas comparadas: " << s.tables_compared << "; tabelas ausentes: " << s.tables_missing
            << "; colunas ausentes: " << s.columns_missing << "; colunas alteradas: " << s.columns_altered
            << "; instruções gravadas: " << s.statements_written << '\n';
}

int Compare(const Options& options) {
  vormeta::Cancellation cancellation;
  // Ctrl+C and its kin cancel the run; the cancellation calls into the driver,
  // so it never runs in a signal handler.
  const vormeta::console::InterruptWatcher watcher(
      [&cancellation](const std::string& what) { cancellation.Request("Comparação cancelada: " + what + "."); });
  std::string password = ReadPassword();
  vormeta::analysis::RiskAnalysis analysis(
      vormeta::InstallDir(), options.server, options.database, options.analyse_data, [&] {
        return std::make_unique<vormeta::odbc::Connection>(
            vormeta::SqlServerConnectionString(options.server, options.database, "sa", password), options.limits,
            &cancellation);
      });
  const vormeta::RunControl control{options.limits, &cancellation, nullptr, &analysis};
  const vormeta::RunSummary summary = vormeta::ComparisonRun(options.server, options.database, password, control);
  std::fill(password.begin(), password.end(), '\0');
  PrintSummary(summary);
  const auto& report = analysis.Report();
  std::cout << "Análise: " << vormeta::analysis::AnalysisPath(vormeta::InstallDir()) << '\n' << report.Summary() << '\n';
  if (report.failure) {
    std::cerr << "A análise de riscos não foi concluída. Erro " << report.failure->Number() << ": "
              << report.failure->Description() << '\n';
  }
  if (summary.statements_written == 0) return kMatches;
  return report.Blocks() ? kRisky : kDiffers;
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
    std::cerr << failure.Description() << "\nUse --help para ver as opções.\n";
    Exit(kFailed);
  }
  try {
    Exit(Compare(options));
  } catch (const vormeta::Failure& failure) {
    std::cerr << "Erro " << failure.Number() << ": " << failure.Description() << '\n';
  } catch (const std::exception& failure) {
    std::cerr << "Erro: " << failure.what() << '\n';
  }
  Exit(kFailed);
}
