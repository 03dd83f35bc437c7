// A run over N tables through FreeTDS and a proxy that delays every packet
// each way, against the SQL Server stand-in: the run's time beside the bare
// round trip and the number of requests the server received.
//
//   latency_bench --tables N --delay-ms D [--analyse]
//       (20 columns a table; one table in ten has a column to narrow, and 100
//       rows of data; the run's risk analysis reads the data with --analyse)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_database.h"
#include "database_comparison.h"
#include "odbc_client.h"
#include "helper_process.h"
#include "standin_server.h"
#include "test_system.h"

namespace {

// The delaying proxy, a child process that stops when its stdin closes.
class DelayProxy {
 public:
  DelayProxy(int target_port, double delay_ms)
      : process_({"/usr/bin/python3", VORMETA_DELAY_PROXY, "--target", std::to_string(target_port), "--delay-ms",
                  std::to_string(delay_ms)},
                 Piped()) {
    const std::string line = process_.ReadOutputLine(std::chrono::seconds(20));
    if (line.rfind("READY ", 0) != 0) throw std::runtime_error("the proxy did not start: " + line);
    port_ = std::stoi(line.substr(6));
  }
  ~DelayProxy() {
    process_.CloseInput();
    if (!process_.Wait(std::chrono::seconds(5))) process_.Kill();
  }
  int Port() const { return port_; }

 private:
  static vormeta::testing::HelperOptions Piped() {
    vormeta::testing::HelperOptions options;
    options.input_pipe = true;
    options.output_pipe = true;
    return options;
  }

  vormeta::testing::HelperProcess process_;
  int port_ = 0;
};

template <class Fn>
double Seconds(Fn&& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int CountRequests(const std::string& log) {
  std::istringstream lines(log);
  int requests = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("sp_unprepare", 0) != 0) ++requests;
  }
  return requests;
}

}  // namespace

int main(int argc, char** argv) {
  int tables = 1000;
  double delay_ms = 0;
  bool analyse = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--analyse") analyse = true;
    if (arg == "--tables" && i + 1 < argc) tables = std::atoi(argv[++i]);
    if (arg == "--delay-ms" && i + 1 < argc) delay_ms = std::atof(argv[++i]);
  }
  const vormeta::testing::TemporaryFolder folder("vormeta-bench");
  const std::filesystem::path& dir = folder.Path();
  std::filesystem::create_directories(dir / "fixtures");
  std::filesystem::create_directories(dir / "home" / "scripts");
  vormeta::bench::WriteNarrowedDatabase(dir / "fixtures", tables);
  vormeta::bench::WriteNarrowedDictionary(dir / "home", tables);
  vormeta::testing::SetEnvironment("VORMETA_HOME", vormeta::testing::Utf8Path(dir / "home"));

  vormeta::testing::StandinOptions options;
  options.fixtures_dir = vormeta::testing::Utf8Path(dir / "fixtures");
  vormeta::testing::StandinServer server(options);
  DelayProxy proxy(server.Port(), delay_ms);
  const std::string address = "127.0.0.1," + std::to_string(proxy.Port());

  // The bare round trip: the median of 21 SELECT 1 on a connection of its own.
  std::vector<double> trips;
  {
    vormeta::odbc::Connection connection(vormeta::testing::AsSecret(
        "Driver=SQL Server;Server=" + address + ";Database=Bench;uid=sa;pwd=" + server.Password() + ";"));
    for (int i = 0; i < 21; ++i) trips.push_back(Seconds([&] { connection.Execute("SELECT 1"); }));
  }
  std::nth_element(trips.begin(), trips.begin() + 10, trips.end());
  const double round_trip = trips[10];

  const std::size_t log_before = server.SentLog().size();
  // The analysis runs once the script and the log are written: its time is
  // measured from then on.
  struct Timing : vormeta::RunProgress {
    std::chrono::steady_clock::time_point analysis_start;
    void TableStarted(std::int64_t, std::int64_t, const std::string&) override {}
    void FilesWritten() override { analysis_start = std::chrono::steady_clock::now(); }
  } timing;
  const vormeta::Secret password = vormeta::testing::AsSecret(server.Password());
  vormeta::ComparisonOutcome outcome;
  const double cpu_before = vormeta::testing::ProcessCpuSeconds();
  const double run = Seconds([&] {
    outcome = vormeta::CompareDatabase({address, "Bench", &password, vormeta::InstallFiles(), analyse,
                                        vormeta::WaitLimitsInEffect(), nullptr, &timing});
  });
  const double client_cpu = vormeta::testing::ProcessCpuSeconds() - cpu_before;
  const vormeta::RunSummary& summary = outcome.summary;
  const int requests = CountRequests(server.SentLog().substr(log_before));
  const double analysis_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - timing.analysis_start).count();

  std::printf("tables=%d delay=%.0f ms  run=%.2f s  client_cpu=%.2f s  requests=%d  round_trip=%.1f ms  "
              "requests*round_trip=%.2f s  statements=%lld",
              tables, delay_ms, run, client_cpu, requests, round_trip * 1000, requests * round_trip,
              static_cast<long long>(summary.statements_written));
  {
    std::printf("  analysis=%.2f s (%s)", analysis_seconds, outcome.risks.Summary().c_str());
    if (outcome.risks.failure) std::printf(" failed: %s", outcome.risks.failure->Description().c_str());
  }
  std::printf("  peak_rss=%ld KiB\n", vormeta::testing::PeakMemoryKiB());
  return 0;
}
