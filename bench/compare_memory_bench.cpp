// The peak memory of vormeta-compare --report, run as a user runs it, against
// the SQL Server stand-in holding N tables x C columns, with a dictionary of
// the same tables: the whole program (catalog, risk analysis, report), not
// just the engine.
//
//   compare_memory_bench [--tables N] [--columns C] [--differ] [--databases D --jobs J]
//                                                          (default 1000 x 20, one database)
//
// --differ makes one column in five of each table 40 long in the dictionary
// and 30 in the database, so that every table gets statements (and the risk
// analysis has them all to grade); without it the database matches.
// --databases gives the stand-in D such databases, compared by one
// vormeta-compare, J at a time, each into a folder of its own.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_database.h"
#include "standin_server.h"
#include "test_system.h"

namespace {

using vormeta::bench::Column;
using vormeta::bench::Table;

std::string Database(int d, int databases) { return databases == 1 ? "Bench" : "Bench" + std::to_string(d + 1); }

void WriteFixtures(const std::filesystem::path& dir, int tables, int columns, bool differ, int databases) {
  std::vector<std::string> names;
  for (int d = 0; d < databases; ++d) names.push_back(Database(d, databases));
  vormeta::bench::WriteDatabaseList(dir, names);
  const std::filesystem::path first = dir / (Database(0, databases) + ".sql");
  std::ofstream catalog(first);
  for (int t = 0; t < tables; ++t) {
    const int id = 1000 + t;
    catalog << "INSERT INTO sysobjects (name, id, xtype) VALUES ('" << Table(t) << "', " << id << ", 'U ');\n";
    for (int c = 0; c < columns; ++c) {
      const int length = differ && c % 5 == 0 ? 30 : 40;
      catalog << "INSERT INTO syscolumns (id, name, colid, xtype, length, prec, scale, isnullable) VALUES (" << id
              << ", '" << Column(c) << "', " << c + 1 << ", 167, " << length << ", " << length << ", NULL, 0);\n";
    }
  }
  catalog.close();
  for (int d = 1; d < databases; ++d) std::filesystem::copy_file(first, dir / (Database(d, databases) + ".sql"));
}

void WriteDictionary(const std::filesystem::path& path, int tables, int columns) {
  std::ofstream out(path, std::ios::binary);
  for (int t = 0; t < tables; ++t) {
    for (int c = 0; c < columns; ++c) {
      out << vormeta::bench::DictionaryLine(t, c, 40);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  int tables = 1000, columns = 20, databases = 1, jobs = 2;
  bool differ = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--tables" && i + 1 < argc) {
      tables = std::atoi(argv[++i]);
    } else if (arg == "--columns" && i + 1 < argc) {
      columns = std::atoi(argv[++i]);
    } else if (arg == "--differ") {
      differ = true;
    } else if (arg == "--databases" && i + 1 < argc) {
      databases = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--jobs" && i + 1 < argc) {
      jobs = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "uso: compare_memory_bench [--tables N] [--columns C] [--differ] [--databases D --jobs J]\n");
      return 2;
    }
  }
  const vormeta::testing::TemporaryFolder folder("vormeta-bench");
  const std::filesystem::path& dir = folder.Path();
  std::filesystem::create_directories(dir / "fixtures");
  std::filesystem::create_directories(dir / "home" / "scripts");
  WriteFixtures(dir / "fixtures", tables, columns, differ, databases);
  WriteDictionary(dir / "home" / "dicionario.txt", tables, columns);
  const auto dictionary_bytes = std::filesystem::file_size(dir / "home" / "dicionario.txt");

  vormeta::testing::StandinOptions options;
  options.fixtures_dir = vormeta::testing::Utf8Path(dir / "fixtures");
  vormeta::testing::StandinServer server(options);

  const std::string home = vormeta::testing::Utf8Path(dir / "home");
  const std::string output_dir = home + "/bancos";
  const std::string report = databases == 1 ? home + "/relatorio.json" : "relatorio.json";
  std::vector<std::string> arguments = {VORMETA_COMPARE_PROGRAM, "--server", server.SectionName()};
  for (int d = 0; d < databases; ++d) arguments.insert(arguments.end(), {"--database", Database(d, databases)});
  if (databases > 1) arguments.insert(arguments.end(), {"--output-dir", output_dir, "--jobs", std::to_string(jobs)});
  arguments.insert(arguments.end(), {"--report", report, "--quiet"});
  std::vector<char*> argv_child;
  for (auto& argument : arguments) argv_child.push_back(argument.data());
  argv_child.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    setenv("VORMETA_HOME", home.c_str(), 1);
    setenv("VORMETA_PASSWORD", server.Password().c_str(), 1);
    execv(VORMETA_COMPARE_PROGRAM, argv_child.data());
    _exit(127);
  }
  // At most an hour: the stand-in is slow, not endless.
  int status = 0;
  rusage usage{};
  pid_t ended = 0;
  for (int second = 0; second < 3600 * 10 && (ended = wait4(child, &status, WNOHANG, &usage)) == 0; ++second) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (ended == 0) {
    kill(child, SIGKILL);
    wait4(child, &status, 0, &usage);
    std::fprintf(stderr, "vormeta-compare did not end within an hour\n");
    return 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string first_report =
      databases == 1 ? report : output_dir + "/" + Database(0, databases) + "/" + report;
  std::printf(
      "databases=%d jobs=%d tables=%d columns=%d%s dictionary=%.1f MB exit=%d time=%.1f s vormeta-compare cpu=%.1f s "
      "peak_rss=%ld KiB report=%.1f MB\n",
      databases, databases == 1 ? 1 : jobs, tables, tables * columns, differ ? " (one in five differs)" : " (matching)",
      static_cast<double>(dictionary_bytes) / 1e6, WIFEXITED(status) ? WEXITSTATUS(status) : -1, seconds,
      static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6,
      usage.ru_maxrss, static_cast<double>(std::filesystem::file_size(first_report)) / 1e6);
  return 0;
}
