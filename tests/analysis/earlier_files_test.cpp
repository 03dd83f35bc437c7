// The analysis and the report an earlier run left never outlive the script
// they went with: once a run has recreated the script and the log, they are
// gone, so a process killed half way leaves none to pass for its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "comparison_run.h"
#include "install_dir.h"
#include "json_report.h"
#include "memory_catalog.h"
#include "risk_analysis.h"

namespace vormeta::analysis {
namespace {

using testing::DictLine;
using testing::InstallDirFixture;

// Notes which of the earlier files are there when the run asks for its
// tables' columns, then stops the run as a lost server would.
class WatchingCatalog : public testing::MemoryCatalog {
 public:
  explicit WatchingCatalog(std::vector<std::string> files, std::vector<bool>& seen)
      : files_(std::move(files)), seen_(seen) {}
  CatalogColumns ColumnsOf(const std::string&) override {
    for (const auto& file : files_) seen_.push_back(std::filesystem::exists(testing::PathFromUtf8(file)));
    throw Failure(failure_number::kConnectionLost, "A conexão com o servidor foi perdida.");
  }

 private:
  std::vector<std::string> files_;
  std::vector<bool>& seen_;
};

TEST(EarlierFiles, GoOnceTheRunHasRecreatedTheScript) {
  InstallDirFixture dir;
  dir.WriteDictionary(DictLine("T", "C", "INT", "10", "0", "NULL", ""));
  dir.WriteBytes("analise_riscos.txt", "Banco de dados Outro\r\n");
  dir.WriteBytes("r.json", "{}");
  RunFiles files = InstallFiles(dir.Path());
  files.report = dir.Path() + "/r.json";
  RiskAnalysis risks(files, "SRV", "DB", false,
                     []() -> OdbcCatalog& { throw Failure(failure_number::kNotConnected, "sem servidor"); });
  JsonReport report(files.report, "SRV", "DB", files.dictionary);
  RunObservers observers;
  observers.Add(risks);
  observers.Add(report);
  std::vector<bool> seen;
  const Failure failure = testing::FailureOf([&] {
    ComparisonRun(
        files, "SRV", "DB",
        [&] {
          return std::make_unique<WatchingCatalog>(std::vector{files.analysis, files.report}, seen);
        },
        RunControl{{}, nullptr, nullptr, &observers});
  });
  EXPECT_EQ(failure.Number(), failure_number::kConnectionLost);
  EXPECT_EQ(seen, (std::vector<bool>{false, false}));
  // The interrupted run's own analysis says so.
  EXPECT_NE(text::DecodeWindows1252(dir.ReadBytes("analise_riscos.txt")).find("A análise não pôde ser concluída"),
            std::string::npos);
}

}  // namespace
}  // namespace vormeta::analysis
