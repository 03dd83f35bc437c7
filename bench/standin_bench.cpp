// A run over N tables through FreeTDS against the SQL Server stand-in,
// against N bare round trips (SELECT 1) through the same ODBC layer and the
// same stand-in, measured in one process.
//
//   standin_bench [--tables N]      (default 500; 20 columns each)

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "comparison_run.h"
#include "odbc_client.h"
#include "standin_server.h"

namespace {

constexpr int kColumns = 20;

std::string Table(int t) { return "TABELA_" + std::to_string(t); }
std::string Column(int c) { return "COLUNA_" + std::to_string(c); }

void WriteFixtures(const std::filesystem::path& dir, int tables) {
  std::ofstream(dir / "master.sql") << "INSERT INTO sysdatabases (name, dbid, category, cmptlevel) VALUES "
                                       "('master', 1, 0, 150), ('Bench', 5, 0, 150);\n";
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

void WriteDictionary(const std::filesystem::path& dir, int tables) {
  std::ofstream out(dir / "dicionario.txt", std::ios::binary);
  for (int t = 0; t < tables; ++t) {
    for (int c = 0; c < kColumns; ++c) {
      out << '"' << Table(t) << "\"|\"" << Column(c) << "\"|167|\"VARCHAR\"|40|40||\"NOT NULL\"|\"\"\r\n";
    }
  }
}

double CpuSeconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

template <class Fn>
double Seconds(Fn&& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int tables = argc == 3 && std::string(argv[1]) == "--tables" ? std::atoi(argv[2]) : 500;
  std::string pattern = (std::filesystem::temp_directory_path() / "vormeta-bench-XXXXXX").string();
  const std::filesystem::path dir = mkdtemp(pattern.data());
  std::filesystem::create_directories(dir / "fixtures");
  std::filesystem::create_directories(dir / "home" / "scripts");
  WriteFixtures(dir / "fixtures", tables);
  WriteDictionary(dir / "home", tables);
  setenv("VORMETA_HOME", (dir / "home").c_str(), 1);

  vormeta::testing::StandinOptions options;
  options.fixtures_dir = (dir / "fixtures").string();
  vormeta::testing::StandinServer server(options);

  vormeta::RunSummary summary;
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const double run = Seconds([&] { summary = vormeta::ComparisonRun(server.SectionName(), "Bench", server.Password()); });

  getrusage(RUSAGE_SELF, &after);
  const double run_cpu = CpuSeconds(after) - CpuSeconds(before);

  double round_trips = 0;
  {
    vormeta::odbc::Connection connection(server.ConnectionString("Bench"));
    getrusage(RUSAGE_SELF, &before);
    round_trips = Seconds([&] {
      for (int t = 0; t < tables; ++t) connection.Execute("SELECT 1");
    });
    getrusage(RUSAGE_SELF, &after);
  }
  const double round_trips_cpu = CpuSeconds(after) - CpuSeconds(before);
  std::printf("tables=%d run=%.3f s select1_round_trips=%.3f s ratio=%.2f\n", tables, run, round_trips,
              run / round_trips);
  std::printf("client cpu: run=%.3f s select1_round_trips=%.3f s; statements=%lld\n", run_cpu, round_trips_cpu,
              static_cast<long long>(summary.statements_written));
  std::filesystem::remove_all(dir);
  return 0;
}
