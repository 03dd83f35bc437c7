// Times one comparison run over a synthetic dictionary of N tables x C
// columns against a catalog made up on the fly, and reports the peak memory.
//
//   engine_bench [--tables N] [--columns C] [--report] [--keep DIR]   (default 5000 x 20)
//
// --report also writes the JSON report, as vormeta-compare --report does;
// --keep copies the run's outputs into DIR, to compare two builds' outputs.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_database.h"
#include "comparison_run.h"
#include "json_report.h"
#include "test_system.h"

namespace {

using vormeta::bench::Column;

// Every 10th table is missing; in the others one column in five differs, and
// every column has a default constraint to drop and rebind.
class SyntheticCatalog : public vormeta::Catalog {
 public:
  explicit SyntheticCatalog(int columns) : columns_(columns) {}

  std::vector<vormeta::CatalogTable> Columns(const std::vector<vormeta::TableName>& tables) override {
    std::vector<vormeta::CatalogTable> found;
    found.reserve(tables.size());
    for (const auto& table : tables) found.push_back({ColumnsOf(table.table), true});
    return found;
  }
  std::vector<vormeta::TableName> UserTables() override { return {}; }
  void Close() override {}

 private:
  vormeta::CatalogColumns ColumnsOf(const std::string& table) const {
    const int t = std::atoi(table.c_str() + 7);
    vormeta::CatalogColumns columns;
    // A single table is never missing: it is there to be compared.
    if (t % 10 == 0 && t > 0) return columns;
    // Each table's columns made once in a vector of their size, as the ODBC catalog makes them.
    columns.reserve(static_cast<std::size_t>(columns_));
    for (int c = 0; c < columns_; ++c) {
      const bool differs = c % 5 == 0;
      columns.push_back({table, Column(c), "VARCHAR", differs ? "30" : "40", std::nullopt,
                         c % 7 == 0 ? "NULL" : "NOT NULL", vormeta::ColumnDefault{"DF__X", true, "(0)"}, c + 1});
    }
    return columns;
  }

  int columns_;
};

void WriteDictionary(const std::filesystem::path& path, int tables, int columns) {
  std::ofstream out(path, std::ios::binary);
  for (int t = 0; t < tables; ++t) {
    for (int c = 0; c < columns; ++c) {
      out << vormeta::bench::DictionaryLine(t, c, 40, "\"('')\"");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  int tables = 5000, columns = 20;
  bool report = false;
  std::string keep;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--tables" && i + 1 < argc) {
      tables = std::atoi(argv[++i]);
    } else if (arg == "--columns" && i + 1 < argc) {
      columns = std::atoi(argv[++i]);
    } else if (arg == "--report") {
      report = true;
    } else if (arg == "--keep" && i + 1 < argc) {
      keep = argv[++i];
    } else {
      std::fprintf(stderr, "uso: engine_bench [--tables N] [--columns C] [--report] [--keep DIR]\n");
      return 2;
    }
  }
  const vormeta::testing::TemporaryFolder folder("vormeta-bench");
  const std::filesystem::path& dir = folder.Path();
  std::filesystem::create_directory(dir / "scripts");
  WriteDictionary(dir / "dicionario.txt", tables, columns);
  const auto dictionary_bytes = std::filesystem::file_size(dir / "dicionario.txt");
  // The dictionary is written by this process: its own peak is the baseline.
  const long before = vormeta::testing::PeakMemoryKiB();

  vormeta::RunFiles files = vormeta::InstallFiles(folder.Utf8());
  if (report) files.report = (dir / "relatorio.json").string();
  const auto start = std::chrono::steady_clock::now();
  vormeta::JsonReport json(files.report, "SRV", "DB", files.dictionary);
  vormeta::RunControl control;
  if (report) control.observer = &json;
  const auto summary = vormeta::ComparisonRun(
      files, "SRV", "DB", [columns] { return std::make_unique<SyntheticCatalog>(columns); }, control);
  if (report) json.Finish();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string report_size =
      report ? " report=" + std::to_string(std::filesystem::file_size(files.report) / 1000000) + " MB" : "";

  std::printf(
      "tables=%d columns=%d dictionary=%.1f MB time=%.3f s peak_rss=%ld KiB (before the run %ld KiB) "
      "statements=%lld%s\n",
      tables, tables * columns, static_cast<double>(dictionary_bytes) / 1e6, seconds, vormeta::testing::PeakMemoryKiB(),
      before, static_cast<long long>(summary.statements_written), report_size.c_str());
  if (!keep.empty()) {
    std::filesystem::create_directories(keep);
    for (const std::string& output : {files.script, files.log, files.report}) {
      if (!output.empty()) {
        std::filesystem::copy_file(output, std::filesystem::path(keep) / std::filesystem::path(output).filename(),
                                   std::filesystem::copy_options::overwrite_existing);
      }
    }
  }
  return 0;
}
