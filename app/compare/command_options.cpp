/*
 * Reads the compare command's arguments into Options and decides whether to show help, show the
 * version or run. ParseArguments walks argv from its second entry: three flags set booleans, and
 * every other option takes "--name=value" or the next argument. CheckCombination then enforces
 * which options go together. Every refusal throws a Failure numbered kInvalidArgument, so the
 * first bad argument ends the parse.
 */
#include "command_options.h"

#include <algorithm>
#include <cstdlib>

#include "failure.h"
#include "text_codec.h"

namespace vormeta::command {

// The help text. The options it lists are the names ParseArguments accepts, with -h as an extra
// alias of --help.
const std::string_view kUsage = R"(Uso: vormeta-compare --server NOME --database NOME [opções]
     vormeta-compare --server NOME (--database NOME ... | --all-databases) --output-dir PASTA [opções]
     vormeta-compare --server NOME --database NOME --export-dictionary ARQUIVO

Compara a estrutura das tabelas do banco de dados com o dicionário de dados
(dicionario.txt) e grava o script de atualização (scripts/script_atualiza.sql)
e o log das diferenças (log_dicionario.txt) na pasta de trabalho, como o
botão "Iniciar comparação de bancos de dados" do programa. O banco não é
alterado.

  --server NOME              servidor: nome ou endereço, host\instância,
                             host,porta ou uma seção da configuração do FreeTDS
  --database NOME            banco de dados a comparar; repetida, compara
                             cada um (exige --output-dir)
  --all-databases            compara todos os bancos de usuário do servidor
                             (exige --output-dir)
  --output-dir PASTA         grava os arquivos de cada banco em PASTA/<banco>/
                             em vez da pasta de trabalho
  --jobs N                   bancos comparados ao mesmo tempo, cada um com sua
                             conexão (padrão 2)
  --report ARQUIVO.json      grava também um relatório JSON da comparação
                             (docs/report.schema.json); com --output-dir, com
                             o mesmo nome na pasta de cada banco
  --analyse-data             a análise de riscos também lê os dados das
                             tabelas alteradas (pode demorar)
  --export-dictionary ARQUIVO
                             não compara: grava em ARQUIVO um dicionário das
                             tabelas de usuário do banco; as colunas que o
                             dicionário não sabe dizer são nomeadas na saída
                             de erro e ficam de fora
  --login-timeout SEGUNDOS   espera máxima pelo login (padrão 15; 0 = sem limite)
  --query-timeout SEGUNDOS   espera máxima por cada consulta (padrão 120;
                             0 = sem limite)
  --quiet                    sem a linha de progresso na saída de erro
  --version                  mostra a versão
  --help                     mostra este texto

A senha do login sa vem da variável de ambiente VORMETA_PASSWORD, quando
definida; senão, da primeira linha da entrada padrão (num terminal ela é
pedida sem eco). Nunca de um argumento.

A pasta de trabalho é a de VORMETA_HOME, quando definida; senão, uma pasta
só sua, ~/.local/share/vormeta ($XDG_DATA_HOME/vormeta), criada na primeira
vez com links para o dicionário e o lote da instalação (/opt/vormeta).
O dicionário é sempre o da pasta de trabalho.
VORMETA_LOGIN_TIMEOUT e VORMETA_QUERY_TIMEOUT mudam as esperas padrão.
Uma comparação por vez usa cada pasta.

Se a comparação falhar ou for interrompida (Ctrl+C, SIGTERM) depois de
começar, o log termina com uma linha que diz por quê e o script termina
depois de uma instrução inteira; se falhar antes, os arquivos anteriores
ficam como estavam.

Depois de gravar o script, uma análise de riscos (analise_riscos.txt, ao lado
do log) diz o que cada mudança fará aos dados e quais o SQL Server recusará.

Saída: 0 quando o script não tem instruções (o banco confere com o
dicionário), 1 quando tem, 2 em caso de falha ou interrupção, ou quando a
análise de riscos ou o relatório não pôde ser gravado (número e descrição
na saída de erro; nenhum arquivo fica no lugar dele), 3
quando a análise de riscos encontra uma mudança que falhará ou perderá
dados. Com vários bancos, uma linha por banco
e a pior saída (2, 3, 1, 0 nesta ordem).
)";

namespace {

// The upper bound of --jobs.
constexpr int kMostJobs = 32;

// Throws, so no later argument is read.
[[noreturn]] void Refuse(const std::string& message) {
  throw Failure(failure_number::kInvalidArgument, message);
}

int ParseJobs(const std::string& value) {
  char* end = nullptr;
  // The whole text must be a base-10 number from 1 to kMostJobs. "4" gives 4; "4x" is refused
  // because end stops at 'x'; "0", "33" and empty text are refused. A value too large for long is
  // clamped by strtol and is then over the bound.
  const long jobs = std::strtol(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || jobs < 1 || jobs > kMostJobs) {
    Refuse("--jobs deve ser um número de 1 a " + std::to_string(kMostJobs) + ": " + value);
  }
  return static_cast<int>(jobs);
}

void CheckCombination(const Options& options, bool has_server) {
  // Checked in this order, so a missing --server is reported before a database problem.
  if (!has_server) Refuse("Informe --server.");
  if (options.all_databases && !options.databases.empty()) Refuse("Use --database ou --all-databases, não ambos.");
  if (!options.all_databases && options.databases.empty()) Refuse("Informe --database ou --all-databases.");
  if (options.export_dictionary) {
    // The export takes exactly one database and neither an output folder nor a report. It returns
    // early, so the many-databases rule below does not apply.
    if (options.all_databases || options.databases.size() != 1 || options.output_dir || options.report) {
      Refuse("--export-dictionary exporta um banco só: informe um --database, sem --output-dir nem --report.");
    }
    return;
  }
  // More than one database, named or all, needs a folder per database.
  if ((options.all_databases || options.databases.size() > 1) && !options.output_dir) {
    Refuse("Para comparar mais de um banco, informe --output-dir.");
  }
}

}  // namespace

// Fills options in place, over whatever defaults the caller set.
Request ParseArguments(const std::vector<std::string>& argv, Options& options) {
  bool has_server = false;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string_view arg = argv[i];
    // Help and version return as soon as they are seen, skipping CheckCombination and every later
    // argument; options read before them are kept.
    if (arg == "--help" || arg == "-h") return Request::kHelp;
    if (arg == "--version") return Request::kVersion;
    if (arg == "--analyse-data") {
      options.analyse_data = true;
      continue;
    }
    if (arg == "--all-databases") {
      options.all_databases = true;
      continue;
    }
    if (arg == "--quiet") {
      options.quiet = true;
      continue;
    }
    std::string value;
    // Splits at the first '=', so a value may itself contain '='. A flag written "--quiet=1"
    // matches no flag above and ends as an unknown option named "--quiet".
    const auto equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    if (equals != std::string_view::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < argv.size()) {
      // Takes the next argument whatever it is, so "--report --help" sets the report to "--help"
      // instead of asking for help.
      value = argv[++i];
    } else {
      // Reached only when a value option is the last argument.
      Refuse("Falta o valor de " + std::string(arg) + ".");
    }
    // Names are text for the server, read as the terminal typed them; paths
    // stay the bytes the file system knows them by.
    if (name == "--server") {
      if (value.empty()) Refuse("--server precisa de um nome.");
      options.server = text::FromLocale(value);
      has_server = true;
    } else if (name == "--database") {
      // An empty name would log in to the login's default database, master as a rule.
      if (value.empty()) Refuse("--database precisa de um nome.");
      value = text::FromLocale(value);
      // A repeated name is kept once, in first-seen order, so "--database A --database A" still
      // compares a single database.
      if (std::find(options.databases.begin(), options.databases.end(), value) == options.databases.end()) {
        options.databases.push_back(value);
      }
    } else if (name == "--output-dir") {
      if (value.empty()) Refuse("--output-dir precisa de uma pasta.");
      // Kept as typed, unlike --server and --database, which pass through FromLocale.
      options.output_dir = value;
    } else if (name == "--jobs") {
      // A later --jobs replaces an earlier one, as with the other single-value options.
      options.jobs = ParseJobs(value);
    } else if (name == "--report") {
      if (value.empty()) Refuse("--report precisa de um arquivo.");
      options.report = value;
    } else if (name == "--export-dictionary") {
      if (value.empty()) Refuse("--export-dictionary precisa de um arquivo.");
      options.export_dictionary = value;
    } else if (name == "--login-timeout") {
      options.limits.login_seconds = ParseSeconds(value, "--login-timeout");
    } else if (name == "--query-timeout") {
      options.limits.query_seconds = ParseSeconds(value, "--query-timeout");
    } else {
      // Any other name, including one with a typo, is refused.
      Refuse("Opção desconhecida: " + std::string(name));
    }
  }
  // Runs after every argument is read, so the options may come in any order.
  CheckCombination(options, has_server);
  return Request::kRun;
}

}  // namespace vormeta::command
