// Times one comparison run over a synthetic dictionary of N tables x 20
// columns against a catalog made up on the fly, and reports the peak memory.
//
//   engine_bench [--tables N]      (default 5000)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "comparison_run.h"
#include "test_system.h"

namespace {

constexpr int kColumns = 20;

std::string TableName(int t) { return "TABELA_" + std::to_string(t); }
std::string ColumnName(int c) { return "COLUNA_" + std::to_string(c); }

// Every 10th table is missing; in the others one column in five differs, and
// every column has a default constraint to drop and rebind.
class SyntheticCatalog : public vormeta::Catalog {
 public:
  std::vector<vormeta::CatalogTable> Columns(const std::vector<vormeta::TableName>& tables) override {
    std::vector<vormeta::CatalogTable> found;
    for (const auto& table : tables) found.push_back({ColumnsOf(table.table), true});
    return found;
  }
  std::vector<vormeta::TableName> UserTables() override { return {}; }
  void Close() override {}

 private:
  static vormeta::CatalogColumns ColumnsOf(const std::string& table) {
    const int t = std::atoi(table.c_str() + 7);
    vormeta::CatalogColumns columns;
    if (t % 10 == 0) return columns;
    for (int c = 0; c < kColumns; ++c) {
      const bool differs = c % 5 == 0;
      columns.push_back({table, ColumnName(c), "VARCHAR", differs ? "30" : "40", std::nullopt,
                         c % 7 == 0 ? "NULL" : "NOT NULL", vormeta::ColumnDefault{"DF__X", true, "(0)"}, c + 1});
    }
    return columns;
  }
};

void WriteDictionary(const std::filesystem::path& path, int tables) {
  std::ofstream out(path, std::ios::binary);
  for (int t = 0; t < tables; ++t) {
    for (int c = 0; c < kColumns; ++c) {
      out << '"' << TableName(t) << "\"|\"" << ColumnName(c) << "\"|167|\"VARCHAR\"|40|40||\"NOT NULL\"|\"('')\"\r\n";
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int tables = argc == 3 && std::string(argv[1]) == "--tables" ? std::atoi(argv[2]) : 5000;
  const vormeta::testing::TemporaryFolder folder("vormeta-bench");
  const std::filesystem::path& dir = folder.Path();
  std::filesystem::create_directory(dir / "scripts");
  WriteDictionary(dir / "dicionario.txt", tables);

  const auto start = std::chrono::steady_clock::now();
  const auto summary = vormeta::ComparisonRun(vormeta::InstallFiles(folder.Utf8()), "SRV", "DB",
                                              [] { return std::make_unique<SyntheticCatalog>(); });
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::printf("tables=%d columns=%d time=%.3f s peak_rss=%ld KiB statements=%lld\n", tables, tables * kColumns,
              seconds, vormeta::testing::PeakMemoryKiB(), static_cast<long long>(summary.statements_written));
  return 0;
}
