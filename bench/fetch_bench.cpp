// Fetching many rows through the ODBC layer: the column catalog of N tables x
// 20 columns from the SQL Server stand-in, asked as the program asks it (1,000
// table names bound as parameters a statement), R times over one connection.
// The stand-in (Python) does most of the waiting; the figure that concerns the
// client is its own CPU time, or its instruction count under callgrind (the
// stand-in runs in a child process that callgrind does not follow).
//
//   fetch_bench [--tables N] [--repeat R]      (defaults 1000 and 3)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_database.h"
#include "odbc_catalog.h"
#include "odbc_client.h"
#include "standin_server.h"
#include "test_system.h"

namespace {

constexpr int kColumns = 20;
constexpr std::size_t kBatch = 1000;

using vormeta::bench::Table;

void WriteFixtures(const std::filesystem::path& dir, int tables) {
  vormeta::bench::WriteDatabaseList(dir, {"Bench"});
  std::ofstream catalog(dir / "Bench.sql");
  for (int t = 0; t < tables; ++t) {
    const int id = 1000 + t;
    catalog << "INSERT INTO sysobjects (name, id, xtype) VALUES ('" << Table(t) << "', " << id << ", 'U ');\n";
    for (int c = 0; c < kColumns; ++c) {
      // Every other column nullable and of another type, so that NULL, numbers and text all come back.
      catalog << "INSERT INTO syscolumns (id, name, colid, xtype, length, prec, scale, isnullable) VALUES (" << id
              << ", 'COLUNA_" << c << "', " << c + 1
              << (c % 2 ? ", 167, 40, 40, NULL, 0);\n" : ", 106, 9, 12, 2, 1);\n");
    }
  }
}

int Option(int argc, char** argv, const std::string& name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == name) return std::atoi(argv[i + 1]);
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const int tables = Option(argc, argv, "--tables", 1000);
  const int repeat = Option(argc, argv, "--repeat", 3);
  const vormeta::testing::TemporaryFolder folder("vormeta-bench");
  std::filesystem::create_directories(folder.Path() / "fixtures");
  WriteFixtures(folder.Path() / "fixtures", tables);

  vormeta::testing::StandinOptions options;
  options.fixtures_dir = vormeta::testing::Utf8Path(folder.Path() / "fixtures");
  vormeta::testing::StandinServer server(options);
  vormeta::odbc::Connection connection(server.ConnectionString("Bench"));

  // Each table named by its schema and its name, as the program binds them.
  std::vector<std::vector<std::string>> batches;
  for (int t = 0; t < tables; ++t) {
    if (t % kBatch == 0) batches.emplace_back();
    batches.back().insert(batches.back().end(), {"dbo", Table(t)});
  }
  std::size_t rows = 0, bytes = 0;
  const double cpu_before = vormeta::testing::ProcessCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < repeat; ++r) {
    for (const auto& names : batches) {
      const auto result = connection.Execute(vormeta::ColumnCatalogStatement(names.size() / 2, vormeta::DatabaseFacts{}), names);
      rows += result.rows.size();
      for (const auto& row : result.rows) {
        for (const auto& value : row) bytes += value ? value->size() : 0;
      }
    }
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = vormeta::testing::ProcessCpuSeconds() - cpu_before;
  std::printf("tables=%d repeat=%d rows=%zu text_bytes=%zu wall=%.3f s client_cpu=%.3f s (%.2f us a row)\n", tables,
              repeat, rows, bytes, wall, cpu, rows ? cpu * 1e6 / static_cast<double>(rows) : 0.0);
  return rows == static_cast<std::size_t>(tables) * kColumns * static_cast<std::size_t>(repeat) ? 0 : 1;
}
