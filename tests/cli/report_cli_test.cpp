// vormeta-compare --report against the SQL Server stand-in: the report
// validates against docs/report.schema.json and holds the script's
// statements in script order, whether the run ends, fails before it begins
// or is cut short half way.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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
    if (c.failure) {
      EXPECT_NE(text.find(c.failure), std::string::npos) << text.substr(text.size() - 500);
    }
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

// Bytes that are not UTF-8 from the command line and the environment, and
// names from the catalog and the dictionary that hold line breaks and other
// control characters: the report is still UTF-8 that a strict reader takes,
// and still validates.
TEST(ReportCommand, HostileNamesAndBytesStillGiveValidUtf8) {
  testing::TemporaryFolder fixtures("vormeta-hostil");
  for (const char* file : {"master.sql", "Riscos.sql"}) {
    std::filesystem::copy_file(std::filesystem::path(VORMETA_RISK_FIXTURES) / file, fixtures.Path() / file);
  }
  std::ofstream(fixtures.Path() / "Riscos.sql", std::ios::app)
      << "INSERT INTO systypes (name, xtype, xusertype, length, prec, scale, uid) VALUES "
         "('forma' || char(13) || char(10) || char(1) || '\"}', 240, 300, -1, 0, 0, 1);\n"
         "INSERT INTO sysobjects (name, id, xtype, parent_obj) VALUES ('HOSTIL', 120, 'U ', 0);\n"
         "INSERT INTO syscolumns (id, name, colid, xtype, xusertype, length, prec, scale, isnullable) VALUES "
         "(120, 'G', 1, 240, 300, -1, 0, 0, 1);\n";
  StandinOptions options;
  options.fixtures_dir = fixtures.Utf8();
  StandinServer server(options);
  InstallDirFixture dir;
  // A folder named in Latin-1, as a system in that locale would name it.
  const auto make_home = [&dir](const std::string& name) {
    const std::string home = dir.Path() + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(home) / "scripts");
    std::ofstream(std::filesystem::path(home) / "dicionario.txt", std::ios::binary)
        << DictLine("HOSTIL", "G", "INT", "10", "0", "NULL", "")
        << DictLine("T\x01\x7f", "A\tB", "INT", "10", "0", "NULL", "")
        << DictLine("X", "C\x81", "INT", "10", "0", "NULL", "");
    return home;
  };
  struct Case {
    const char* name;
    std::string home;
    std::string database;
    int exit_code;
    std::vector<std::string> in_report;  // as the report writes them
  } cases[] = {
      // The 0x81 of the last line fails it: the groups before it are reported, then the failure.
      {"names from the catalog and the dictionary",
       "caf\xe9",
       "Riscos",
       2,
       {"\"dictionary\": \"" + dir.Path() + "/caf\xef\xbf\xbd/dicionario.txt\"",
        "\"catalog\": \"FORMA\\r\\n\\u0001\\\"}\"", "\"name\": \"T\\u0001\\u007f\"",
        "\"Create table [T\\u0001\\u007f]([A\\tB] INT NULL)\"", "\"number\": 5"}},
      {"a database name that is not UTF-8",
       "ma\xe7\xe3",
       "Ca\xe7"
       "a\xff",
       2,
       {"\"database\": \"Ca\xef\xbf\xbd"
        "a\xef\xbf\xbd\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string home = make_home(c.home);
    const std::string report = dir.Path() + "/relatório.json";
    const auto outcome =
        ChildProcess(
            {VORMETA_COMPARE_PROGRAM, "--server", server.SectionName(), "--database", c.database, "--report", report},
            {{"VORMETA_HOME", home}, {"VORMETA_PASSWORD", server.Password()}, {"LC_ALL", "C"}})
            .Wait(60s);
    EXPECT_EQ(outcome.exit_code, c.exit_code) << outcome.err;
    const std::string text = ReadFile(report);
    for (const std::string& expected : c.in_report)
      EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    const auto check = ChildProcess({VORMETA_PYTHON3, VORMETA_CHECK_REPORT, VORMETA_REPORT_SCHEMA, report,
                                     home + "/scripts/script_atualiza.sql"})
                           .Wait(60s);
    EXPECT_EQ(check.exit_code, 0) << check.err;
  }
}

}  // namespace
}  // namespace vormeta
