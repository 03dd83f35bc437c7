// The peak memory of vormeta-compare --report, run as a user runs it, against
// the SQL Server stand-in holding N tables x C columns, with a dictionary of
// the same tables: the whole program (catalog, risk analysis, report), not
// just the engine.
//
//   compare_memory_bench [--tables N] [--columns C] [--differ]   (default 1000 x 20)
//
// --differ makes one column in five of each table 40 long in the dictionary
// and 30 in the database, so that every table gets statements (and the risk
// analysis has them all to grade); without it the database matches.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "standin_server.h"
#include "test_system.h"

namespace {

std::string Table(int t) { return "TABELA_" + std::to_string(t); }
std::string Column(int c) { return "COLUNA_" + std::to_string(c); }

void WriteFixtures(const std::filesystem::path& dir, int tables, int columns, bool differ) {
  std::ofstream(dir / "master.sql") << "INSERT INTO sysdatabases (name, dbid, category, cmptlevel) VALUES "
                                       "('master', 1, 0, 150), ('Bench', 5, 0, 150);\n";
  std::ofstream catalog(dir / "Bench.sql");
  for (int t = 0; t < tables; ++t) {
    const int id = 1000 + t;
    catalog << "INSERT INTO sysobjects (name, id, xtype) VALUES ('" << Table(t) << "', " << id << ", 'U ');\n";
    for (int c = 0; c < columns; ++c) {
      const int length = differ && c % 5 == 0 ? 30 : 40;
      catalog << "INSERT INTO syscolumns (id, name, colid, xtype, length, prec, scale, isnullable) VALUES (" << id
              << ", '" << Column(c) << "', " << c + 1 << ", 167, " << length << ", " << length << ", NULL, 0);\n";
    }
  }
}

void WriteDictionary(const std::filesystem::path& path, int tables, int columns) {
  std::ofstream out(path, std::ios::binary);
  for (int t = 0; t < tables; ++t) {
    for (int c = 0; c < columns; ++c) {
      out << '"' << Table(t) << "\"|\"" << Column(c) << "\"|167|\"VARCHAR\"|40|40||\"NOT NULL\"|\"\"\r\n";
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  int tables = 1000, columns = 20;
  bool differ = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--tables" && i + 1 < argc) {
      tables = std::atoi(argv[++i]);
    } else if (arg == "--columns" && i + 1 < argc) {
      columns = std::atoi(argv[++i]);
    } else if (arg == "--differ") {
      differ = true;
    } else {
      std::fprintf(stderr, "uso: compare_memory_bench [--tables N] [--columns C] [--differ]\n");
      return 2;
    }
  }
  const vormeta::testing::TemporaryFolder folder("vormeta-bench");
  const std::filesystem::path& dir = folder.Path();
  std::filesystem::create_directories(dir / "fixtures");
  std::filesystem::create_directories(dir / "home" / "scripts");
  WriteFixtures(dir / "fixtures", tables, columns, differ);
  WriteDictionary(dir / "home" / "dicionario.txt", tables, columns);
  const auto dictionary_bytes = std::filesystem::file_size(dir / "home" / "dicionario.txt");

  vormeta::testing::StandinOptions options;
  options.fixtures_dir = vormeta::testing::Utf8Path(dir / "fixtures");
  vormeta::testing::StandinServer server(options);

  const std::string home = vormeta::testing::Utf8Path(dir / "home");
  const std::string report = home + "/relatorio.json";
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    setenv("VORMETA_HOME", home.c_str(), 1);
    setenv("VORMETA_PASSWORD", server.Password().c_str(), 1);
    const std::string section = server.SectionName();
    execl(VORMETA_COMPARE_PROGRAM, VORMETA_COMPARE_PROGRAM, "--server", section.c_str(), "--database", "Bench",
          "--report", report.c_str(), "--quiet", static_cast<char*>(nullptr));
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
  std::printf(
      "tables=%d columns=%d%s dictionary=%.1f MB exit=%d time=%.1f s vormeta-compare cpu=%.1f s "
      "peak_rss=%ld KiB report=%.1f MB\n",
      tables, tables * columns, differ ? " (one in five differs)" : " (matching)",
      static_cast<double>(dictionary_bytes) / 1e6, WIFEXITED(status) ? WEXITSTATUS(status) : -1, seconds,
      static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6,
      usage.ru_maxrss, static_cast<double>(std::filesystem::file_size(report)) / 1e6);
  return 0;
}
