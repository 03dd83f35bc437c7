// Failures injected into a run at every point: the server lost at each of
// its requests, the files growing past a size limit or onto a full disk,
// the dictionary unreadable. Each gives a failure with a number and a
// description, and the files keep everything written before it.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <csignal>
#include <filesystem>
#include <sstream>

#include "comparison_run.h"
#include "compare_over_odbc.h"
#include "failure.h"
#include "install_dir.h"
#include "memory_catalog.h"
#include "standin_server.h"

namespace vormeta {
namespace {

using testing::DictLine;
using testing::InstallDirFixture;
using testing::MemoryCatalog;
using testing::ScopedHome;
using testing::StandinOptions;
using testing::StandinServer;

bool IsPrefix(const std::string& part, const std::string& whole) { return whole.compare(0, part.size(), part) == 0; }

// The log without its last line when that says the run was interrupted; the
// line itself goes to interruption.
std::string WithoutInterruption(const std::string& log, std::string& interruption) {
  const auto at = log.rfind("\"Comparação interrompida. ");
  if (at == std::string::npos || (at > 0 && log[at - 1] != '\n')) return log;
  interruption = log.substr(at);
  return log.substr(0, at);
}

// Whole records only: each statement is followed by its GO, each log line ended.
bool EndsAfterWholeStatement(const std::string& script) { return script.empty() || script.ends_with("\r\nGO\r\n"); }

// The log with the server's name (each stand-in has its own) taken out.
std::string LogWithoutServer(const InstallDirFixture& dir, const StandinServer& server) {
  std::string log = dir.Log();
  const auto at = log.find(server.SectionName());
  if (at != std::string::npos) log.erase(at, server.SectionName().size());
  return log;
}

int CountRequests(const std::string& sent_log) {
  std::istringstream lines(sent_log);
  int requests = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("sp_unprepare", 0) != 0) ++requests;
  }
  return requests;
}

// A missing table, then tables whose altered columns have defaults of both
// kinds: every kind of request a run sends.
const std::string kDictionary = DictLine("NOVA", "ID", "INT", "10", "0", "NOT NULL", "") +
                                DictLine("CLIENTES", "CODIGO", "INT", "10", "0", "NOT NULL", "") +
                                DictLine("CLIENTES", "NOME", "VARCHAR", "60", "0", "NULL", "") +
                                DictLine("CLIENTES", "ATIVO", "INT", "10", "0", "NOT NULL", "(0)") +
                                DictLine("PEDIDOS", "VALOR", "DECIMAL", "12", "2", "NOT NULL", "(0)");

TEST(FailureInjection, ServerLostAtEachRequestOfARun) {
  InstallDirFixture dir;
  ScopedHome home(dir.Path());
  dir.WriteDictionary(kDictionary);
  int requests = 0;
  std::string full_log;
  {
    StandinServer server;
    testing::CompareOverOdbc(server.SectionName(), "Vendas", server.Password());
    requests = CountRequests(server.SentLog());
    full_log = LogWithoutServer(dir, server);
  }
  const std::string full_script = dir.Script();
  ASSERT_EQ(requests, 2);  // the database's facts, then the tables' columns with their defaults

  for (int k = 1; k <= requests; ++k) {
    SCOPED_TRACE("lost at request " + std::to_string(k));
    StandinOptions options;
    options.drop_after = k;
    StandinServer server(options);
    const Failure f = testing::FailureOf([&] { testing::CompareOverOdbc(server.SectionName(), "Vendas", server.Password()); });
    EXPECT_EQ(f.Number(), failure_number::kConnectionLost);
    EXPECT_EQ(f.Description(), "A conexão com o servidor foi perdida.");
    if (k == 1) {
      // Lost while the catalog was opened: the files of the last run stay.
      EXPECT_EQ(dir.Script(), full_script);
      continue;
    }
    std::string interruption;
    const std::string log = WithoutInterruption(LogWithoutServer(dir, server), interruption);
    EXPECT_EQ(interruption, "\"Comparação interrompida. Erro " + std::to_string(failure_number::kConnectionLost) +
                                ": A conexão com o servidor foi perdida.\"\r\n");
    EXPECT_TRUE(IsPrefix(log, full_log)) << log;
    EXPECT_TRUE(IsPrefix(dir.Script(), full_script)) << dir.Script();
    EXPECT_TRUE(EndsAfterWholeStatement(dir.Script()));
    EXPECT_TRUE(log.size() < full_log.size() || dir.Script().size() < full_script.size());
  }
}

#ifndef _WIN32
// A limit on a process's file sizes is POSIX's; Windows has none, short of
// a volume of its own.

// Runs the comparison in a child process whose files may not grow past the
// limit; returns the failure's number (0 when the run succeeded).
long RunUnderFileSizeLimit(const InstallDirFixture& dir, rlim_t limit, std::string& description) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit rl{limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
    std::string report = "0 ";
    try {
      ComparisonRun(InstallFiles(dir.Path()), "SRV", "DB", [] { return std::make_unique<MemoryCatalog>(); });
    } catch (const Failure& f) {
      report = std::to_string(f.Number()) + " " + f.Description();
    }
    (void)!write(pipe_fds[1], report.data(), report.size());
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string report;
  char buffer[512];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<size_t>(n));
  close(pipe_fds[0]);
  waitpid(child, nullptr, 0);
  const auto space = report.find(' ');
  description = report.substr(space + 1);
  return std::stol(report.substr(0, space));
}

TEST(FailureInjection, FilesThatCannotGrowFailTheRunAndKeepTheirStart) {
  InstallDirFixture dir;
  std::string dictionary;
  for (int t = 0; t < 3000; ++t) dictionary += DictLine("T" + std::to_string(t), "C", "INT", "10", "0", "NULL", "");
  dir.WriteDictionary(dictionary);
  ComparisonRun(InstallFiles(dir.Path()), "SRV", "DB", [] { return std::make_unique<MemoryCatalog>(); });
  const std::string full_log = dir.Log(), full_script = dir.Script();
  ASSERT_GT(full_log.size(), 100000u);

  std::string description;
  const long number = RunUnderFileSizeLimit(dir, 70000, description);
  EXPECT_EQ(number, failure_number::kDiskFull);
  EXPECT_EQ(description.rfind("Disco cheio ao gravar o arquivo " + dir.Path(), 0), 0u) << description;
  // Both files keep the whole records that fit; the log says why it ends
  // where that line still fits under the limit.
  std::string interruption;
  const std::string log = WithoutInterruption(dir.Log(), interruption);
  EXPECT_LE(std::filesystem::file_size(dir.Path() + "/log_dicionario.txt"), 70000u);
  EXPECT_GT(log.size(), 60000u);
  EXPECT_TRUE(IsPrefix(log, full_log));
  EXPECT_TRUE(log.ends_with("\"\r\n"));
  if (!interruption.empty()) {
    EXPECT_EQ(interruption.rfind("\"Comparação interrompida. Erro 61: Disco cheio", 0), 0u) << interruption;
  }
  EXPECT_TRUE(IsPrefix(dir.Script(), full_script));
  EXPECT_GT(dir.Script().size(), 60000u);
  EXPECT_TRUE(EndsAfterWholeStatement(dir.Script()));
}

TEST(FailureInjection, LogOnAFullDiskFailsNamingIt) {
  InstallDirFixture dir;
  dir.WriteDictionary(DictLine("T", "C", "INT", "10", "0", "NULL", ""));
  // Room for the script's one statement, not for the log.
  std::string description;
  EXPECT_EQ(RunUnderFileSizeLimit(dir, 40, description), failure_number::kDiskFull);
  EXPECT_NE(description.find(dir.Path() + "/log_dicionario.txt"), std::string::npos) << description;
  EXPECT_EQ(dir.Script(), "Create table T(C INT NULL)\r\nGO\r\n");
}
#endif

}  // namespace
}  // namespace vormeta
