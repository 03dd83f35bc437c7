// vormeta-compare --report against the SQL Server stand-in: the report
// validates against docs/report.schema.json and holds the script's
// statements in script order, whether the run ends, fails before it begins
// or is cut short half way.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "child_process.h"
#include "install_dir.h"
#include "standin_server.h"

namespace vormeta {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::DictLine;
using testing::InstallDirFixture;
using testing::StandinOptions;
using testing::StandinServer;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// More tables than one catalog request takes.
std::string LongDictionary() {
  std::string dictionary;
  for (int t = 0; t < 1500; ++t) dictionary += DictLine("T" + std::to_string(t), "C", "INT", "10", "0", "NULL", "");
  return dictionary;
}

TEST(ReportCommand, TheReportValidatesAndHoldsTheScriptsStatements) {
  struct Case {
    const char* name;
    std::string dictionary;  // as stored
    const char* database;
    int freeze_after;        // the request never answered: 3 is the second batch's columns
    int exit_code;
    const char* failure;     // in the report, or nothing
  };
  const Case cases[] = {
      {"every kind of statement", ReadFile(VORMETA_DEMO_DIR "/dicionario.txt"), "Empresa", -1, 1, nullptr},
      {"a database that matches", DictLine("CLIENTES", "CODIGO", "INT", "10", "0", "NOT NULL", ""), "Empresa", -1, 0,
       nullptr},
      {"an unknown database", DictLine("T", "C", "INT", "10", "0", "NULL", ""), "Não existe", -1, 2,
       "\"number\": 4060"},
      {"cut short at the second batch of tables", LongDictionary(), "Empresa", 3, 2, "\"number\": -2147217871"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandinOptions options;
    options.fixtures_dir = VORMETA_DEMO_DIR "/fixtures";
    options.freeze_after = c.freeze_after;
    StandinServer server(options);
    InstallDirFixture dir;
    dir.WriteBytes("dicionario.txt", c.dictionary);
    const std::string report = dir.Path() + "/relatório.json";
    const auto outcome = ChildProcess({VORMETA_COMPARE_PROGRAM, "--server", server.SectionName(), "--database",
                                       c.database, "--report", report, "--query-timeout", "2"},
                                      {{"VORMETA_HOME", dir.Path()}, {"VORMETA_PASSWORD", server.Password()}})
                             .Wait(60s);
    EXPECT_EQ(outcome.exit_code, c.exit_code) << outcome.err;
    const std::string text = ReadFile(report);
    EXPECT_EQ(text.find("\"failure\": null") == std::string::npos, c.failure != nullptr) << text.substr(0, 2000);
    if (c.failure) EXPECT_NE(text.find(c.failure), std::string::npos) << text.substr(text.size() - 500);
    const auto check = ChildProcess({VORMETA_PYTHON3, VORMETA_CHECK_REPORT, VORMETA_REPORT_SCHEMA, report,
                                     dir.Path() + "/scripts/script_atualiza.sql"})
                           .Wait(60s);
    EXPECT_EQ(check.exit_code, 0) << check.err;
    // The demonstration's script is the one its README shows.
    if (c.dictionary == ReadFile(VORMETA_DEMO_DIR "/dicionario.txt")) {
      EXPECT_EQ(dir.ReadBytes("scripts/script_atualiza.sql"),
                ReadFile(VORMETA_DEMO_DIR "/expected/script_atualiza.sql"));
    }
  }
}

}  // namespace
}  // namespace vormeta
