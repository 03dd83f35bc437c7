// vormeta-compare: one comparison run from the command line.

#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "comparison_run.h"
#include "failure.h"

namespace {

constexpr int kMatches = 0;
constexpr int kDiffers = 1;
constexpr int kFailed = 2;

constexpr std::string_view kUsage = R"(Uso: vormeta-compare --server NOME --database NOME

Compara a estrutura das tabelas do banco de dados com o dicionário de dados
(dicionario.txt) e grava o script de atualização (scripts/script_atualiza.sql)
e o log das diferenças (log_dicionario.txt) na pasta de instalação, como o
botão "Iniciar comparação de bancos de dados" do programa. O banco não é
alterado.

  --server NOME     servidor: nome ou endereço, host\instância, host,porta ou
                    uma seção da configuração do FreeTDS
  --database NOME   banco de dados a comparar
  --help            mostra este texto

A senha do login sa vem da variável de ambiente VORMETA_PASSWORD, quando
definida; senão, da primeira linha da entrada padrão (num terminal ela é
pedida sem eco). Nunca de um argumento.

A pasta de instalação é /opt/vormeta/; a variável VORMETA_HOME a substitui.

Saída: 0 quando o script não tem instruções (o banco confere com o
dicionário), 1 quando tem, 2 em caso de falha (número e descrição na saída
de erro).
)";

struct Options {
  std::string server;
  std::string database;
};

// Parses "--name value" and "--name=value"; nothing else is accepted.
std::optional<Options> ParseArguments(int argc, char** argv, bool& help) {
  Options options;
  bool has_server = false, has_database = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      help = true;
      return std::nullopt;
    }
    std::string value;
    const auto equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    if (equals != std::string_view::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      return std::nullopt;
    }
    if (name == "--server") {
      options.server = value;
      has_server = true;
    } else if (name == "--database") {
      options.database = value;
      has_database = true;
    } else {
      return std::nullopt;
    }
  }
  if (!has_server || !has_database) return std::nullopt;
  return options;
}

// Reads one line from standard input, without echo when it is a terminal.
std::string ReadPassword() {
  if (const char* env = std::getenv("VORMETA_PASSWORD")) return env;
  const bool terminal = isatty(STDIN_FILENO) != 0;
  termios saved{};
  if (terminal) {
    std::cerr << "Senha do login sa: " << std::flush;
    tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string password;
  std::getline(std::cin, password);
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::cerr << '\n';
  }
  return password;
}

void PrintSummary(const vormeta::RunSummary& s) {
  const std::string dir = vormeta::InstallDir();
  std::cout << "Script: " << vormeta::ScriptPath(dir) << '\n'
            << "Log: " << vormeta::LogPath(dir) << '\n'
            << "Tabelas comparadas: " << s.tables_compared << "; tabelas ausentes: " << s.tables_missing
            << "; colunas ausentes: " << s.columns_missing << "; colunas alteradas: " << s.columns_altered
            << "; instruções gravadas: " << s.statements_written << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit must surface as a write failure, not end the process.
  std::signal(SIGXFSZ, SIG_IGN);
  bool help = false;
  const auto options = ParseArguments(argc, argv, help);
  if (help) {
    std::cout << kUsage;
    return kMatches;
  }
  if (!options) {
    std::cerr << kUsage;
    return kFailed;
  }
  try {
    const vormeta::RunSummary summary = vormeta::ComparisonRun(options->server, options->database, ReadPassword());
    PrintSummary(summary);
    return summary.statements_written == 0 ? kMatches : kDiffers;
  } catch (const vormeta::Failure& failure) {
    std::cerr << "Erro " << failure.Number() << ": " << failure.Description() << '\n';
  } catch (const std::exception& failure) {
    std::cerr << "Erro: " << failure.what() << '\n';
  }
  return kFailed;
}
