// The process runner of the update batch: each value reaches the batch as
// one argument, whatever it holds; the batch's exit status comes back; the
// command processor's line cannot split or add a command.
#include "batch_runner.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "failure.h"

namespace vormeta::update {
namespace {

namespace fs = std::filesystem;

// A temporary current folder for one test; the previous one comes back.
class WorkFolder : public ::testing::Test {
 protected:
  WorkFolder() : previous_(fs::current_path()) {
    std::string pattern = (fs::temp_directory_path() / "vormeta-batch-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
    fs::current_path(path_);
  }
  ~WorkFolder() override {
    fs::current_path(previous_);
    fs::remove_all(path_);
  }

  static void WriteBatch(const std::string& body) { std::ofstream("Atualiza_Tabelas.bat", std::ios::binary) << body; }
  static std::string Result() {
    std::ifstream in("resultado.txt", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  fs::path previous_;
  fs::path path_;
};

using BatchRunner = WorkFolder;

TEST_F(BatchRunner, EachValueReachesTheBatchAsOneArgument) {
  // Writes the count of its arguments and each of them, one a line; runs nothing else.
  WriteBatch("printf '%s\\n' \"$#\" \"$1\" \"$2\" \"$3\" > resultado.txt\n");
  const std::vector<std::vector<std::string>> cases = {
      {"srv01", "Vendas", "Senha#1"},
      {"my server", "a \"b\" 'c'", "p w\"'"},
      {"s; touch marker1", "d & touch marker2", "p | touch marker3"},
      {"$(touch marker1)", "`touch marker2`", "${HOME}%PATH%"},
      {"srv01", "Vendas", ""},
      {"srv01", "", "x"},
      {"servidor", "Produção", "çã"},
  };
  for (const auto& values : cases) {
    SCOPED_TRACE(values[0] + " / " + values[1] + " / " + values[2]);
    EXPECT_EQ(RunBatchAndWait("Atualiza_Tabelas.bat", values), 0);
    EXPECT_EQ(Result(), "3\n" + values[0] + "\n" + values[1] + "\n" + values[2] + "\n");
    for (const char* marker : {"marker1", "marker2", "marker3"}) EXPECT_FALSE(fs::exists(marker)) << marker;
  }
}

TEST_F(BatchRunner, ReturnsTheBatchsExitStatus) {
  WriteBatch("exit 3\n");
  EXPECT_EQ(RunBatchAndWait("Atualiza_Tabelas.bat", {"s", "d", "p"}), 3);
  WriteBatch("true\n");
  EXPECT_EQ(RunBatchAndWait("Atualiza_Tabelas.bat", {"s", "d", "p"}), 0);
}

TEST_F(BatchRunner, AMissingBatchFailsNamingIt) {
  try {
    RunBatchAndWait("Atualiza_Tabelas.bat", {"s", "d", "p"});
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.Number(), failure_number::kFileNotFound);
    EXPECT_NE(failure.Description().find("Atualiza_Tabelas.bat"), std::string::npos) << failure.Description();
  }
}

TEST(CommandProcessorLine, QuotesEveryValueThatIsNotPlain) {
  const std::pair<std::string, std::string> cases[] = {
      {"srv-01.x:1433\\I_2#$*+?@/", "srv-01.x:1433\\I_2#$*+?@/"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a\"&calc&\"", "\"a\"\"&calc&\"\"\""},
      {"%PATH%", "\"%%cd:~,%PATH%%cd:~,%\""},
      {"a&b|c<d>e^f", "\"a&b|c<d>e^f\""},
  };
  for (const auto& [value, argument] : cases) {
    EXPECT_EQ(CommandProcessorLine("Atualiza_Tabelas.bat", {value, "x"}),
              "cmd.exe /e:ON /v:OFF /d /c \"\"Atualiza_Tabelas.bat\" " + argument + " x\"")
        << value;
  }
  for (const char* value : {"a\rb", "a\nb"}) {
    EXPECT_THROW(CommandProcessorLine("Atualiza_Tabelas.bat", {"s", "d", value}), Failure);
  }
}

TEST(CountServerErrors, CountsMessagesOfLevelElevenAndUp) {
  const std::pair<std::string, int> cases[] = {
      {"", 0},
      {"Msg 208 (severity 16, state 1) from STANDIN Line 1:\n\t\"Invalid object name 'X'.\"\n", 1},
      {"Msg 2716, Level 16, State 1, Server S, Line 1\nCannot specify a column width on data type bigint.\r\n"
       "Msg 5701, Level 10, State 2\nChanged database context.\r\nMsg 4902 (severity 11, state 1)\n",
       2},
      {"Msg 5703 (severity 10, state 1) from S\n  Msg 208, Level 16 not at the start\n", 0},
  };
  for (const auto& [text, errors] : cases) EXPECT_EQ(CountServerErrors(text), errors) << text;
}

}  // namespace
}  // namespace vormeta::update
