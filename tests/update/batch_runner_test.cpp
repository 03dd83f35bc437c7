// The process runner of the update batch: each value reaches the batch as
// one argument, whatever it holds; the batch's exit status comes back; the
// command processor's line cannot split or add a command.
#include "batch_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "failure.h"
#include "test_system.h"
#include "windows_api.h"

namespace vormeta::update {
namespace {

namespace fs = std::filesystem;

// A temporary current folder for one test; the previous one comes back.
class WorkFolder : public ::testing::Test {
 protected:
  WorkFolder() : previous_(fs::current_path()) { fs::current_path(folder_.Path()); }
  ~WorkFolder() override { fs::current_path(previous_); }

  static void WriteBatch(const std::string& body) { std::ofstream("Atualiza_Tabelas.bat", std::ios::binary) << body; }
  static std::string Result() {
    std::ifstream in("resultado.txt", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  vormeta::testing::TemporaryFolder folder_{"vormeta-batch"};
  fs::path previous_;
};

using BatchRunner = WorkFolder;

#ifdef _WIN32
// The batch hands its arguments on to a program, as the update batch hands
// them to sqlcmd or osql; the program (argument_dump.exe, built beside the
// tests) writes the count of what it received and each value to resultado.txt.
// The batch runs in a console of its own (CREATE_NEW_CONSOLE), shown: under
// Wine its conhost.exe makes that window with whatever graphics driver Wine
// has (scripts/test-windows.sh gives it the null one: no display needed).
std::string ForwardingBatch() {
  wchar_t own[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
  const fs::path dump = fs::path(std::wstring(own, length)).parent_path() / "argument_dump.exe";
  return "@\"" + vormeta::testing::Utf8Path(dump) + "\" %1 %2 %3 %4 %5 %6 %7 %8 %9\r\n";
}
std::string ExitBatch(int status) { return "@exit /b " + std::to_string(status) + "\r\n"; }

bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Each case would leave a marker file if a value split or ran a command.
struct Case {
  std::vector<std::string> values;
  std::vector<std::string> arriving;  // empty: the values themselves
};
std::vector<Case> HostileValues() {
  // Wine's cmd.exe expands percent signs once more in the text that took the
  // place of a batch's %1 (Windows's expands a batch line once, before the
  // parameters' text is in it): there %PATH% arrives as the path and %% as
  // %, still as one argument each and running nothing.
  const bool wine = UnderWine();
  const std::string path = wine ? vormeta::testing::GetEnvironment("PATH").value_or("") : "%PATH%";
  const std::string doubled = wine ? "a%b" : "a%%b";
  return {
      {{"srv01", "Vendas", "Senha#1"}, {}},
      {{"my server", "a  b", " p w "}, {}},
      {{"d & echo 1> marker1", "p | echo 1> marker2", "s && echo 1> marker3"}, {}},
      {{"a^b", "^& echo 1> marker2", "^"}, {}},
      {{"!x!", "%PATH%", "a%%b"}, {"!x!", path, doubled}},
      {{"a<b>c", "(x)", "a,b;c=d"}, {}},
      {{"srv\\inst", "trail\\", "C:\\x y\\"}, {}},
      {{"srv01", "Vendas", ""}, {}},
      {{"srv01", "", "x"}, {}},
      {{"servidor", "Produção", "çã€"}, {}},
  };
}
#else
// Writes the count of its arguments and each of them, one a line; runs nothing else.
std::string ForwardingBatch() { return "printf '%s\\n' \"$#\" \"$1\" \"$2\" \"$3\" > resultado.txt\n"; }
std::string ExitBatch(int status) { return "exit " + std::to_string(status) + "\n"; }

struct Case {
  std::vector<std::string> values;
  std::vector<std::string> arriving;  // empty: the values themselves
};
std::vector<Case> HostileValues() {
  return {
      {{"srv01", "Vendas", "Senha#1"}, {}},
      {{"my server", "a \"b\" 'c'", "p w\"'"}, {}},
      {{"s; touch marker1", "d & touch marker2", "p | touch marker3"}, {}},
      {{"$(touch marker1)", "`touch marker2`", "${HOME}%PATH%"}, {}},
      {{"srv01", "Vendas", ""}, {}},
      {{"srv01", "", "x"}, {}},
      {{"servidor", "Produção", "çã"}, {}},
  };
}
#endif

TEST_F(BatchRunner, EachValueReachesTheBatchAsOneArgument) {
  WriteBatch(ForwardingBatch());
  for (const Case& c : HostileValues()) {
    const auto& v = c.arriving.empty() ? c.values : c.arriving;
    SCOPED_TRACE(c.values[0] + " / " + c.values[1] + " / " + c.values[2]);
    fs::remove("resultado.txt");
    EXPECT_EQ(RunBatchAndWait("Atualiza_Tabelas.bat", c.values), 0);
    EXPECT_EQ(Result(), "3\n" + v[0] + "\n" + v[1] + "\n" + v[2] + "\n");
    for (const char* marker : {"marker1", "marker2", "marker3"}) EXPECT_FALSE(fs::exists(marker)) << marker;
  }
}

#ifdef _WIN32
TEST_F(BatchRunner, AValueCmdCannotCarryIsRefusedBeforeAnythingRuns) {
  WriteBatch(ForwardingBatch());
  try {
    RunBatchAndWait("Atualiza_Tabelas.bat", {"srv01", "Vendas", "a\"b"});
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.Number(), failure_number::kInvalidArgument);
    EXPECT_NE(failure.Description().find("Atualiza_Tabelas.bat"), std::string::npos) << failure.Description();
  }
  EXPECT_FALSE(fs::exists("resultado.txt"));
}
#endif

#ifdef _WIN32
// Other users cannot read a process's command line on Windows: the batches
// written there take the password as %3.
TEST_F(BatchRunner, TheUpdateBatchGetsThePasswordAsItsThirdArgument) {
  WriteBatch(ForwardingBatch());
  EXPECT_EQ(RunUpdateBatch("Atualiza_Tabelas.bat", "srv01", "Vendas", Secret(std::string("Senha#1")), ""), 0);
  EXPECT_EQ(Result(), "3\nsrv01\nVendas\nSenha#1\n");
}
#else
// Any user reads a process's command line on Linux, never its environment.
TEST_F(BatchRunner, TheUpdateBatchGetsThePasswordInItsEnvironmentOnly) {
  WriteBatch("printf '%s\\n' \"$#\" \"$1\" \"$2\" \"$3\" \"$VORMETA_PASSWORD\" \"$VORMETA_HOME\" > resultado.txt\n"
             "env | grep -c '^VORMETA_PASSWORD=' >> resultado.txt\n");
  // One the program was started with is not what the batch gets.
  const vormeta::testing::ScopedEnvironment earlier("VORMETA_PASSWORD", "antiga");
  const Secret password(std::string("p w\"'$(touch marker1)"));
  EXPECT_EQ(RunUpdateBatch("Atualiza_Tabelas.bat", "srv01", "Vendas", password, "/casa/vormeta"), 0);
  EXPECT_EQ(Result(), "3\nsrv01\nVendas\n\np w\"'$(touch marker1)\n/casa/vormeta\n1\n");
  EXPECT_FALSE(fs::exists("marker1"));
}

// The batch gets the password: one that others could swap or edit is not run.
TEST_F(BatchRunner, AnUpdateBatchOthersCanChangeIsNotRun) {
  const fs::path here = fs::current_path();
  fs::create_directory("compartilhada");
  fs::permissions("compartilhada", fs::perms::all, fs::perm_options::replace);
  std::ofstream("compartilhada/lote.bat") << "printf 'ok\\n' > resultado.txt\n";
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string changeable;
  } cases[] = {
      {"the batch is writable by all",
       [] {
         WriteBatch("printf 'ok\\n' > resultado.txt\n");
         fs::permissions("Atualiza_Tabelas.bat", fs::perms::all, fs::perm_options::replace);
       },
       "Atualiza_Tabelas.bat"},
      {"its folder is writable by all",
       [&] {
         WriteBatch("printf 'ok\\n' > resultado.txt\n");
         fs::permissions(here, fs::perms::all, fs::perm_options::replace);
       },
       here.string()},
      {"a link to a batch in a folder writable by all",
       [] { fs::create_symlink("compartilhada/lote.bat", "Atualiza_Tabelas.bat"); },
       fs::canonical("compartilhada").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove("Atualiza_Tabelas.bat");
    fs::permissions(here, fs::perms::owner_all, fs::perm_options::replace);
    c.prepare();
    try {
      RunUpdateBatch("Atualiza_Tabelas.bat", "s", "d", Secret(std::string("p")), "");
      ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.Number(), failure_number::kFileAccess);
      EXPECT_EQ(failure.Description(),
                "O arquivo de lote Atualiza_Tabelas.bat não foi executado: ele receberia a senha do sa, e outros "
                "usuários podem alterar " + c.changeable + ".");
    }
    EXPECT_FALSE(fs::exists("resultado.txt"));
  }
  fs::permissions(here, fs::perms::owner_all, fs::perm_options::replace);
}
#endif

TEST_F(BatchRunner, ReturnsTheBatchsExitStatus) {
  WriteBatch(ExitBatch(3));
  EXPECT_EQ(RunBatchAndWait("Atualiza_Tabelas.bat", {"s", "d", "p"}), 3);
  WriteBatch(ExitBatch(0));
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

#ifndef _WIN32
// The batch's lines "Instruções executadas: N" are the caller's; whatever
// else it writes still reaches the program's own output.
TEST_F(BatchRunner, ProgressLinesAreReadAndTheRestPassedOn) {
  WriteBatch(
      "printf 'Instru\303\247\303\265es executadas: 1\\nsa\303\255da\\n'\n"
      "printf 'Instru\303\247\303\265es executadas: 2\\r\\nfim'\n");
  const fs::path output = fs::current_path() / "saida-padrao";
  std::vector<std::int64_t> said;
  int status = -1;
  {
    std::fflush(nullptr);
    vormeta::testing::RedirectedOutput redirected(1, output);
    status = RunBatchAndWait("Atualiza_Tabelas.bat", {"s", "d", "p"},
                             BatchWatch{[&said](std::int64_t executed) { said.push_back(executed); }, nullptr});
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(said, (std::vector<std::int64_t>{1, 2}));
  std::ifstream in(output, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "sa\xC3\xAD"
            "da\nfim");
}

// A stop ends the batch and what it started, however long they would run.
TEST_F(BatchRunner, AStopEndsTheBatchAndWhatItStarted) {
  WriteBatch("sleep 60 &\necho $! > filho.pid\necho 'Instru\303\247\303\265es executadas: 1'\nwait\n");
  Cancellation stop;
  const auto started = std::chrono::steady_clock::now();
  const int status = RunBatchAndWait("Atualiza_Tabelas.bat", {"s", "d", "p"},
                                     BatchWatch{[&stop](std::int64_t) { stop.Request("parar"); }, &stop});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_NE(status, 0);
  std::ifstream pid_file("filho.pid");
  long child = 0;
  ASSERT_TRUE(pid_file >> child);
  // Gone, or a zombie about to be reaped: its state no longer that of a sleeper.
  bool ended = false;
  for (int i = 0; i < 50 && !ended; ++i) {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string pid, name, state;
    ended = !(stat >> pid >> name >> state) || state == "Z";
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(ended) << "the batch's sleep " << child << " still runs";
}
#endif

TEST(StatementsExecuted, OnlyTheBatchsProgressLineCounts) {
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {"Instruções executadas: 12", 12},
      {"Instruções executadas: 3\r\n", 3},
      {"Instruções executadas: 0\n", 0},
      {"Instruções executadas: ", std::nullopt},
      {"Instruções executadas: 4 de 9", std::nullopt},
      {"Instruções executadas: -1", std::nullopt},
      {"Msg 208 (severity 16, state 1) from S Line 1:", std::nullopt},
      {" Instruções executadas: 5", std::nullopt},
  };
  for (const auto& [line, executed] : cases) EXPECT_EQ(StatementsExecuted(line), executed) << line;
}

TEST(CommandProcessorLine, QuotesEveryValueThatIsNotPlain) {
  const std::pair<std::string, std::string> cases[] = {
      {"srv-01.x:1433\\I_2#$*+?@/", "srv-01.x:1433\\I_2#$*+?@/"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"%PATH%", "\"%%cd:~,%PATH%%cd:~,%\""},
      {"a&b|c<d>e^f", "\"a&b|c<d>e^f\""},
      {"trail\\", "trail\\"},
      {"a b\\\\", "\"a b\\\\\\\\\""},
  };
  for (const auto& [value, argument] : cases) {
    EXPECT_EQ(CommandProcessorLine("Atualiza_Tabelas.bat", {value, "x"}),
              "cmd.exe /e:ON /v:OFF /d /c \"\"Atualiza_Tabelas.bat\" " + argument + " x\"")
        << value;
  }
  for (const char* value : {"a\rb", "a\nb", "a\"&calc&\"", "\""}) {
    EXPECT_THROW(CommandProcessorLine("Atualiza_Tabelas.bat", {"s", "d", value}), Failure) << value;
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
