// vormeta-compare when its outputs cannot be written: a disk that fills
// while the risk analysis or the report is written, an analysis that cannot
// take its place, an output folder that cannot be made. Each fails the run
// (2, the cause on the terminal), and no file is left that is cut short or
// that an earlier run wrote but looks like this run's.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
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

#ifndef _WIN32
// A limit on the size of each file (prlimit) is how a test fills a disk at
// a chosen point; Windows has none.

// 300 columns to add, then one SQL Server refuses to alter: the analysis is
// larger than the script and the log, the report larger than the analysis,
// and the analysis's only "falhará" line comes last.
std::string Dictionary() {
  std::string dictionary;
  for (int c = 0; c < 300; ++c)
    dictionary += DictLine("CLIENTES", "N" + std::to_string(c), "INT", "10", "0", "NULL", "");
  return dictionary + DictLine("CLIENTES", "ID", "BIGINT", "19", "0", "NOT NULL", "");
}

std::uintmax_t SizeOf(const std::string& path) { return std::filesystem::file_size(testing::PathFromUtf8(path)); }
bool Exists(const std::string& path) { return std::filesystem::exists(testing::PathFromUtf8(path)); }

// The analysis names its script's path on its first line.
std::string AfterFirstLine(const std::string& text) { return text.substr(text.find('\n') + 1); }

// What a run of another database left in the folder.
constexpr const char* kEarlierAnalysis = "Análise de riscos do script ...\r\nBanco de dados Outro no servidor X\r\n";
constexpr const char* kEarlierReport = "{\"database\": \"Outro\"}\n";

TEST(OutputFaults, AFailedOutputFailsTheRunAndLeavesNoFileThatLooksWhole) {
  StandinOptions options;
  options.fixtures_dir = VORMETA_RISK_FIXTURES;
  StandinServer server(options);
  const std::map<std::string, std::optional<std::string>> environment = {{"VORMETA_PASSWORD", server.Password()}};
  const auto compare = [&](const InstallDirFixture& dir, std::vector<std::string> before,
                           std::vector<std::string> after) {
    std::vector<std::string> arguments = std::move(before);
    for (const std::string& a : {std::string(VORMETA_COMPARE_PROGRAM), std::string("--server"), server.SectionName(),
                                 std::string("--database"), std::string("Riscos")}) {
      arguments.push_back(a);
    }
    arguments.insert(arguments.end(), after.begin(), after.end());
    auto env = environment;
    env["VORMETA_HOME"] = dir.Path();
    return ChildProcess(arguments, env).Wait(60s);
  };

  // The whole run, for the sizes of its files and what they hold.
  InstallDirFixture whole;
  whole.WriteDictionary(Dictionary());
  const std::string whole_report = whole.Path() + "/r.json";
  ASSERT_EQ(compare(whole, {}, {"--report", whole_report}).exit_code, 3);
  const std::uintmax_t script = SizeOf(whole.Path() + "/scripts/script_atualiza.sql");
  const std::uintmax_t log = SizeOf(whole.Path() + "/log_dicionario.txt");
  const std::uintmax_t analysis = SizeOf(whole.Path() + "/analise_riscos.txt");
  const std::uintmax_t report = SizeOf(whole_report);
  ASSERT_LT(std::max(script, log), analysis);
  ASSERT_LT(analysis, report);
  const auto limit = [](std::uintmax_t above, std::uintmax_t below) {
    return "--fsize=" + std::to_string((above + below) / 2);
  };
  const bool root = geteuid() == 0;  // permissions do not stop root: the run is made nobody's

  // What a file is after the run: this run's whole, gone, or as the earlier run left it.
  enum class Left { kWhole, kGone, kEarlier };
  struct Case {
    const char* name;
    std::function<void(const InstallDirFixture&)> prepare;
    std::vector<std::string> before;  // what runs the program: with a limit, or as another user
    std::vector<std::string> after;   // options after the database
    std::string message;              // how standard error (or, "out:", standard output) ends
    Left analysis;
    Left report;
  };
  std::vector<Case> cases = {
      {"the disk fills while the analysis is written",
       {},
       {"/usr/bin/prlimit", limit(std::max(script, log), analysis)},
       {},
       "Erro 61: A análise de riscos não pôde ser gravada (Disco cheio ao gravar o arquivo DIR/analise_riscos.txt: "
       "File too large); nenhum arquivo ficou no lugar.",
       Left::kGone,
       Left::kEarlier},
      {"the disk fills while the report is written",
       {},
       {"/usr/bin/prlimit", limit(analysis, report)},
       {"--report", "DIR/r.json"},
       "Erro 61: O relatório não pôde ser gravado (Disco cheio ao gravar o arquivo DIR/r.json: File too large); "
       "nenhum arquivo ficou no lugar.",
       Left::kWhole,
       Left::kGone},
      {"the analysis cannot take its place",
       [](const InstallDirFixture& dir) {
         std::filesystem::remove(testing::PathFromUtf8(dir.Path() + "/analise_riscos.txt"));
         std::filesystem::create_directories(testing::PathFromUtf8(dir.Path() + "/analise_riscos.txt/dentro"));
       },
       {},
       {"--report", "DIR/r.json"},
       "Erro 75: A análise de riscos não pôde ser gravada (Não foi possível pôr o arquivo DIR/analise_riscos.txt no "
       "lugar: Is a directory); no lugar do arquivo há uma pasta, que ficou como estava.",
       Left::kGone,
       Left::kWhole},
      {"an output folder that cannot be made",
       [root](const InstallDirFixture& dir) {
         const auto folder = testing::PathFromUtf8(dir.Path() + "/somente-leitura");
         std::filesystem::create_directory(folder);
         if (!root) {
           std::filesystem::permissions(folder,
                                        std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
         }
       },
       root ? std::vector<std::string>{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}
            : std::vector<std::string>{},
       {"--output-dir", "DIR/somente-leitura"},
       "out:Riscos: falhou. Erro 75: Não foi possível criar a pasta DIR/somente-leitura/Riscos/scripts: Permission "
       "denied",
       Left::kEarlier,
       Left::kEarlier},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallDirFixture dir;
    dir.WriteDictionary(Dictionary());
    dir.WriteBytes("analise_riscos.txt", kEarlierAnalysis);
    dir.WriteBytes("r.json", kEarlierReport);
    if (c.prepare) c.prepare(dir);
    const auto with_dir = [&dir](std::string text) {
      for (auto at = text.find("DIR"); at != std::string::npos; at = text.find("DIR", at + dir.Path().size())) {
        text.replace(at, 3, dir.Path());
      }
      return text;
    };
    for (auto& a : c.after) a = with_dir(a);
    const auto outcome = compare(dir, c.before, c.after);
    EXPECT_EQ(outcome.exit_code, 2) << outcome.err;
    const bool on_out = c.message.starts_with("out:");
    const std::string said = on_out ? outcome.out : outcome.err;
    EXPECT_TRUE(said.ends_with(with_dir(on_out ? c.message.substr(4) : c.message) + "\n")) << said;

    // The script and the log of a run that ended are whole.
    if (!on_out) {
      EXPECT_EQ(dir.Script(), whole.Script());
      EXPECT_EQ(dir.ReadBytes("log_dicionario.txt").size(), log);
    }
    // The analysis and the report are this run's and whole, or not there at all.
    const std::string analysis_file = dir.Path() + "/analise_riscos.txt";
    switch (c.analysis) {
      case Left::kWhole:
        EXPECT_EQ(AfterFirstLine(dir.ReadBytes("analise_riscos.txt")),
                  AfterFirstLine(whole.ReadBytes("analise_riscos.txt")));
        break;
      case Left::kGone:
        EXPECT_TRUE(!Exists(analysis_file) || std::filesystem::is_directory(testing::PathFromUtf8(analysis_file)));
        break;
      case Left::kEarlier: EXPECT_EQ(dir.ReadBytes("analise_riscos.txt"), kEarlierAnalysis); break;
    }
    switch (c.report) {
      case Left::kWhole: {
        const std::string text = dir.ReadBytes("r.json");
        EXPECT_NE(text.find("\"failure\": {\"number\": 75"), std::string::npos) << text.substr(text.size() - 300);
        const auto check = ChildProcess({VORMETA_PYTHON3, VORMETA_CHECK_REPORT, VORMETA_REPORT_SCHEMA,
                                         dir.Path() + "/r.json", dir.Path() + "/scripts/script_atualiza.sql"})
                               .Wait(60s);
        EXPECT_EQ(check.exit_code, 0) << check.err;
        break;
      }
      case Left::kGone: EXPECT_FALSE(Exists(dir.Path() + "/r.json")); break;
      case Left::kEarlier: EXPECT_EQ(dir.ReadBytes("r.json"), kEarlierReport); break;
    }
    for (const auto& entry : std::filesystem::directory_iterator(testing::PathFromUtf8(dir.Path()))) {
      EXPECT_FALSE(entry.path().string().ends_with(".parcial")) << entry.path();
    }
  }
}
#endif

}  // namespace
}  // namespace vormeta
