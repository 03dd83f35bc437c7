// A run over N tables through FreeTDS against the SQL Server stand-in,
// against N bare round trips (SELECT 1) through the same ODBC layer and the
// same stand-in, measured in one process.
//
//   standin_bench [--tables N]      (default 500; 20 columns each)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "comparison_run.h"
#include "odbc_catalog.h"
#include "sql_server_connection.h"
#include "odbc_client.h"
#include "bench_database.h"
#include "standin_server.h"
#include "test_system.h"

namespace {

// Every table written here has this many columns, in both the catalog and the dictionary.
constexpr int kColumns = 20;

using vormeta::bench::Column;
using vormeta::bench::Table;

void WriteFixtures(const std::filesystem::path& dir, int tables) {
  vormeta::bench::WriteDatabaseList(dir, {"Bench"});
  std::ofstream catalog(dir / "Bench.sql");
  for (int t = 0; t < tables; ++t) {
    const int id = 1000 + t;
    catalog << "INSERT INTO sysobjects (name, id, xtype) VALUES ('" << Table(t) << "', " << id << ", 'U ');\n";
    for (int c = 0; c < kColumns; ++c) {
      catalog << "INSERT INTO syscolumns (id, name, colid, xtype, length, prec, scale, isnullable) VALUES (" << id
              << ", '" << Column(c) << "', " << c + 1 << ", 167, 40, 40, NULL, 0);\n";
    }
  }
}

// One dictionary line for each column of each table, all with the same length argument of 40.
void WriteDictionary(const std::filesystem::path& dir, int tables) {
  std::ofstream out(dir / "dicionario.txt", std::ios::binary);
  for (int t = 0; t < tables; ++t) {
    for (int c = 0; c < kColumns; ++c) {
      out << vormeta::bench::DictionaryLine(t, c, 40);
    }
  }
}

template <class Fn>
double Seconds(Fn&& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  // The table count is read only when the arguments are exactly "--tables N"; anything else gives
  // 500.
  const int tables = argc == 3 && std::string(argv[1]) == "--tables" ? std::atoi(argv[2]) : 500;
  const vormeta::testing::TemporaryFolder folder("vormeta-bench");
  const std::filesystem::path& dir = folder.Path();
  std::filesystem::create_directories(dir / "fixtures");
  std::filesystem::create_directories(dir / "home" / "scripts");
  WriteFixtures(dir / "fixtures", tables);
  WriteDictionary(dir / "home", tables);
  vormeta::testing::SetEnvironment("VORMETA_HOME", vormeta::testing::Utf8Path(dir / "home"));

  vormeta::testing::StandinOptions options;
  options.fixtures_dir = vormeta::testing::Utf8Path(dir / "fixtures");
  vormeta::testing::StandinServer server(options);

  vormeta::RunSummary summary;
  double before = vormeta::testing::ProcessCpuSeconds();
  const vormeta::Secret password = vormeta::testing::AsSecret(server.Password());
  const double run = Seconds([&] {
    summary = vormeta::ComparisonRun(vormeta::InstallFiles(), server.SectionName(), "Bench", [&] {
      return std::make_unique<vormeta::OdbcCatalog>(
          vormeta::SqlServerConnectionString(server.SectionName(), "Bench", "sa", password),
          vormeta::WaitLimitsInEffect(), nullptr);
    });
  });

  const double run_cpu = vormeta::testing::ProcessCpuSeconds() - before;

  // The connection is opened before timing starts, so connecting is not counted; one SELECT 1 is
  // made for each table.
  double round_trips = 0;
  {
    vormeta::odbc::Connection connection(server.ConnectionString("Bench"));
    before = vormeta::testing::ProcessCpuSeconds();
    round_trips = Seconds([&] {
      for (int t = 0; t < tables; ++t) connection.Execute("SELECT 1");
    });
  }
  const double round_trips_cpu = vormeta::testing::ProcessCpuSeconds() - before;
  // The ratio of the run to the bare round trips: a run of 2.0 s against 0.5 s of round trips
  // prints 4.00.
  std::printf("tables=%d run=%.3f s select1_round_trips=%.3f s ratio=%.2f\n", tables, run, round_trips,
              run / round_trips);
  std::printf("client cpu: run=%.3f s select1_round_trips=%.3f s; statements=%lld\n", run_cpu, round_trips_cpu,
              static_cast<long long>(summary.statements_written));
  return 0;
}
