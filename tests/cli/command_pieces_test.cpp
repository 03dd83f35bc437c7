// The command line's own rules: folder names made from database names, the
// progress line's width, the worst of many exit statuses.
#include <gtest/gtest.h>

#include "database_runs.h"
#include "terminal_progress.h"

namespace vormeta::command {
namespace {

TEST(OutputFolderNames, EachDatabaseGetsAFolderOfItsOwnThatTheFileSystemTakes) {
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {{"Vendas", "Ação"}, {"Vendas", "Ação"}},
      {{"a/b", "c\\d", "e:f*g?\"<>|"}, {"a_b", "c_d", "e_f_g_____"}},
      {{"..", ".", "fim. ", "x\ty"}, {".._", "._", "fim. _", "x_y"}},
      {{"CON", "nul.txt", "COM1", "LPT9", "COM10", "CONSOLE"},
       {"_CON", "_nul.txt", "_COM1", "_LPT9", "COM10", "CONSOLE"}},
      // Letter case is one name on Windows; a made-up name can meet a real one.
      {{"Vendas", "VENDAS", "a/b", "a_b"}, {"Vendas", "VENDAS_2", "a_b", "a_b_2"}},
  };
  for (const auto& [databases, folders] : cases) EXPECT_EQ(OutputFolderNames(databases), folders);
  // Cut to 200 bytes, never inside a character.
  const std::string long_name = std::string(199, 'a') + "çç";
  EXPECT_EQ(OutputFolderNames({long_name}).front(), std::string(199, 'a'));
}

TEST(FitToWidth, LongLinesAreCutWholeCharactersWithDots) {
  EXPECT_EQ(FitToWidth("tabela 1 de 2: CLIENTES", 79), "tabela 1 de 2: CLIENTES");
  EXPECT_EQ(FitToWidth("ÇÇÇÇÇÇ", 6), "ÇÇÇÇÇÇ");
  EXPECT_EQ(FitToWidth("ÇÇÇÇÇÇÇ", 6), "ÇÇÇ...");
}

TEST(WorseStatus, FailedOverRiskyOverDiffersOverMatches) {
  const int order[] = {kMatches, kDiffers, kRisky, kFailed};
  for (int a = 0; a < 4; ++a) {
    for (int b = 0; b < 4; ++b) EXPECT_EQ(WorseStatus(order[a], order[b]), order[std::max(a, b)]);
  }
}

// A run's status: an unfinished risk analysis is a failure, since it cannot
// say that no change will fail.
TEST(DatabaseRunStatus, EachOutcomeItsStatus) {
  const Failure failure(-2147217871, "Tempo esgotado");
  using analysis::Grade;
  struct Case {
    const char* name;
    std::int64_t statements;
    std::vector<Grade> grades;
    bool run_failed;
    bool analysis_failed;
    int status;
  } cases[] = {
      {"matches", 0, {}, false, false, kMatches},
      {"differs", 2, {Grade::kSafe, Grade::kWarning}, false, false, kDiffers},
      {"a change will fail", 2, {Grade::kSafe, Grade::kWillFail}, false, false, kRisky},
      {"a change loses data", 2, {Grade::kDataLoss}, false, false, kRisky},
      {"the run failed", 0, {}, true, false, kFailed},
      {"the analysis did not end", 2, {}, false, true, kFailed},
  };
  for (const Case& c : cases) {
    ComparisonOutcome run;
    run.summary.statements_written = c.statements;
    for (const Grade grade : c.grades) run.risks.Add(grade);
    if (c.run_failed) run.failure = failure;
    if (c.analysis_failed) run.risks.failure = failure;
    EXPECT_EQ(Status(run), c.status) << c.name;
  }
}

// A cancelled or unfinished analysis is said as such, never by the counts of
// the part it did.
TEST(RisksPhrase, OnlyAFinishedAnalysisGivesItsCounts) {
  const struct {
    const char* name;
    std::optional<Failure> failure;
    std::string phrase;
  } cases[] = {
      {"ended", std::nullopt, "Análise de riscos: 2 mudanças; seguro: 1; atenção: 0; perda de dados: 0; falhará: 1"},
      {"cancelled", Failure(failure_number::kCancelled, "Comparação cancelada pelo usuário."),
       "Análise de riscos cancelada"},
      {"timed out", Failure(failure_number::kTimedOut, "Tempo esgotado"),
       "Análise de riscos não concluída (Erro -2147217871)"},
  };
  for (const auto& c : cases) {
    analysis::RiskReport risks;
    risks.Add(analysis::Grade::kSafe);
    risks.Add(analysis::Grade::kWillFail);
    risks.failure = c.failure;
    EXPECT_EQ(RisksPhrase(risks), c.phrase) << c.name;
  }
}

}  // namespace
}  // namespace vormeta::command
