#include "database_runs.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "text_file.h"

namespace vormeta::command {
namespace {

int Rank(int status) {
  switch (status) {
    case kMatches: return 0;
    case kDiffers: return 1;
    case kRisky: return 2;
    default: return 3;
  }
}

// Longest folder name kept, in bytes: file systems take 255.
constexpr std::size_t kMostNameBytes = 200;

bool Unfit(unsigned char c) {
  return c < 0x20 || c == 0x7F || std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string AsciiUpper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// CON, NUL, COM1 and their kin name devices on Windows, whatever follows a dot.
bool DeviceName(const std::string& name) {
  const std::string stem = AsciiUpper(name.substr(0, name.find('.')));
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' &&
         stem[3] <= '9';
}

std::string FolderName(const std::string& database) {
  std::string name;
  for (const char c : database) name += Unfit(static_cast<unsigned char>(c)) ? '_' : c;
  if (name.size() > kMostNameBytes) {
    std::size_t end = kMostNameBytes;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    name.resize(end);
  }
  if (DeviceName(name)) name = "_" + name;
  // Windows drops trailing dots and blanks; "." and ".." are not folders of their own.
  if (name.empty() || name.back() == '.' || name.back() == ' ') name += '_';
  return name;
}

// The folder of a database's files and its scripts folder. A folder that
// cannot be made says why (a read-only --output-dir), not that it is missing.
void CreateFolders(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(text::FileSystemPath(path), error);
  if (!error) return;
  throw Failure(failure_number::kFileAccess, "Não foi possível criar a pasta " + path + ": " + error.message());
}

// The summary line of one database.
std::string SummaryLine(const std::string& database, const std::string& folder, const ComparisonOutcome& run) {
  std::string line = database + ": ";
  if (run.failure) {
    line += "falhou. Erro " + std::to_string(run.failure->Number()) + ": " + run.failure->Description();
  } else {
    const int status = Status(run);
    line += status == kMatches ? "confere com o dicionário"
            : status == kRisky ? "difere do dicionário; há mudanças que falharão ou perderão dados"
                               : "difere do dicionário";
    const RunSummary& s = run.summary;
    line += "; tabelas comparadas: " + std::to_string(s.tables_compared) +
            "; tabelas ausentes: " + std::to_string(s.tables_missing) +
            "; colunas ausentes: " + std::to_string(s.columns_missing) +
            "; colunas alteradas: " + std::to_string(s.columns_altered) +
            "; instruções gravadas: " + std::to_string(s.statements_written) + "; " + RisksPhrase(run.risks);
  }
  if (folder != database) line += " [pasta " + folder + "]";
  return line;
}

}  // namespace

int WorseStatus(int a, int b) { return Rank(a) >= Rank(b) ? a : b; }

std::string RisksPhrase(const analysis::RiskReport& risks) {
  if (!risks.failure) return risks.Summary();
  if (risks.failure->Number() == failure_number::kCancelled) return "Análise de riscos cancelada";
  return "Análise de riscos não concluída (Erro " + std::to_string(risks.failure->Number()) + ")";
}

int Status(const ComparisonOutcome& outcome) {
  // An analysis left unfinished cannot say that no change will fail.
  if (outcome.failure || outcome.risks.failure) return kFailed;
  if (outcome.summary.statements_written == 0) return kMatches;
  return outcome.risks.Blocks() ? kRisky : kDiffers;
}

ComparisonRequest RunSettings::Request(const std::string& database, const RunFiles& files,
                                       RunProgress* progress) const {
  return {server, database, password, files, analyse_data, limits, cancellation, progress};
}

int CompareDatabases(const RunSettings& settings, const std::vector<std::string>& databases,
                     const std::string& output_dir, const std::optional<std::string>& report_name, int jobs,
                     TerminalProgress& display) {
  const std::vector<std::string> folders = OutputFolderNames(databases);
  const std::string dictionary = InstallFiles().dictionary;
  std::atomic<std::size_t> next{0};
  std::atomic<int> worst{kMatches};
  auto work = [&] {
    for (std::size_t i = next++; i < databases.size(); i = next++) {
      RunFiles files = RunFiles::In(JoinPath(output_dir, folders[i]), dictionary);
      if (report_name) files.report = JoinPath(files.folder, *report_name);
      ComparisonOutcome run{files, {}, false, {}, std::nullopt};
      try {
        if (settings.cancellation) settings.cancellation->ThrowIfRequested();
        CreateFolders(JoinPath(files.folder, "scripts"));
        const auto progress = display.ForRun(databases[i] + " (" + std::to_string(i + 1) + " de " +
                                             std::to_string(databases.size()) + ")");
        run = CompareDatabase(settings.Request(databases[i], files, progress.get()));
      } catch (const Failure& failure) {
        run.failure = failure;
      } catch (const std::exception& error) {
        run.failure = Failure(-1, error.what());
      }
      display.PrintLine(SummaryLine(databases[i], folders[i], run));
      for (int seen = worst; !worst.compare_exchange_weak(seen, WorseStatus(seen, Status(run)));) {
      }
    }
  };
  std::vector<std::thread> workers;
  const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(std::max(jobs, 1)), databases.size());
  for (std::size_t j = 1; j < count; ++j) workers.emplace_back(work);
  work();
  for (auto& worker : workers) worker.join();
  return worst;
}

std::vector<std::string> OutputFolderNames(const std::vector<std::string>& databases) {
  std::vector<std::string> names, taken;
  for (const std::string& database : databases) {
    const std::string base = FolderName(database);
    std::string name = base;
    for (int n = 2; std::find(taken.begin(), taken.end(), AsciiUpper(name)) != taken.end(); ++n) {
      name = base + "_" + std::to_string(n);
    }
    taken.push_back(AsciiUpper(name));
    names.push_back(name);
  }
  return names;
}

}  // namespace vormeta::command
