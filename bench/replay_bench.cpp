// The program's run against a server that answers at once: the stand-in's
// replies to one run are recorded (replay_server.py record), then the same
// requests are timed against the recording (replay_server.py replay), made by
// the program and by the least ODBC client that makes them (floor_client),
// at 0 ms and at a distant server's delay each way.
//
//   replay_bench --tables N [--analyse-data] [--runs R] [--delayed-runs R] [--delay-ms D] [--keep DIR]
//       (the database of latency_bench: 20 columns a table, one table in ten
//       with a column to narrow around a default constraint, and 100 rows)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_database.h"
#include "database_comparison.h"
#include "helper_process.h"
#include "standin_server.h"
#include "test_system.h"

namespace {

namespace fs = std::filesystem;
using vormeta::testing::HelperOptions;
using vormeta::testing::HelperProcess;

// Reads the whole file in binary, so line endings stay as written; when nothing can be read, as
// with a report the replay server has not written yet, the result is an empty string, which
// CheckReplay's polling treats as zero lines.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Splits on '\n' only: a final newline adds no empty last element, and any '\r' stays at the end
// of its line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// replay_server.py, in either mode; it stops when its stdin closes.
class ReplayServer {
 public:
  // The interpreter and script are put in front of the caller's arguments; the constructor then
  // blocks up to 120 s for the first output line, which must be "READY <port>", and parses the
  // port from offset 6, just past "READY ". Any other line throws.
  explicit ReplayServer(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {VORMETA_REPLAY_PYTHON3, VORMETA_REPLAY_SERVER});
    HelperOptions options;
    options.input_pipe = true;
    options.output_pipe = true;
    process_ = std::make_unique<HelperProcess>(arguments, options);
    const std::string line = process_->ReadOutputLine(std::chrono::seconds(120));
    if (line.rfind("READY ", 0) != 0) throw std::runtime_error("replay_server.py did not start: " + line);
    port_ = std::stoi(line.substr(6));
  }
  // Stop resets process_, so the destructor stops the helper only when Stop was not called.
  ~ReplayServer() {
    if (process_) Stop(std::chrono::seconds(5));
  }
  // Host and port joined by a comma, the form main passes on as the server address of every run.
  std::string Address() const { return "127.0.0.1," + std::to_string(port_); }

  // Closes its stdin and waits for its last line (the recorder's "SAVED n").
  std::string Stop(std::chrono::seconds within) {
    // Closing stdin is what tells the helper to finish; the line read next is its last. Afterwards
    // process_ is null, so Stop must be called at most once.
    process_->CloseInput();
    const std::string last = process_->ReadOutputLine(within);
    if (!process_->Wait(std::chrono::seconds(5))) process_->Kill();
    process_.reset();
    return last;
  }

 private:
  std::unique_ptr<HelperProcess> process_;
  int port_ = 0;
};

template <class Fn>
double Seconds(Fn&& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy so that sorting leaves the caller's order intact: {3, 1, 2} gives 2, {4, 1, 3, 2}
// gives (2 + 3) / 2 = 2.5, and an empty vector gives 0, which the report prints when no runs were
// made.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Space-separated, three decimals each: {1.5, 2} becomes "1.500 2.000".
std::string List(const std::vector<double>& values) {
  std::string text;
  char item[32];
  for (double v : values) {
    std::snprintf(item, sizeof item, "%s%.3f", text.empty() ? "" : " ", v);
    text += item;
  }
  return text;
}

// What one program run gave, to hold the replays to the recorded run's.
struct RunResult {
  // Wall time of CompareDatabase and the process CPU seconds spent over the same span.
  double seconds = 0, cpu = 0;
  // Compared verbatim against the recorded run by same_as_recorded in main.
  std::string summary, script, analysis;
};

// Runs CompareDatabase with no progress callback, and throws when the run or its analysis fails,
// so one failing run ends main through its catch with status 1.
RunResult RunProgram(const std::string& address, bool analyse_data, const vormeta::Secret& password) {
  RunResult result;
  vormeta::ComparisonOutcome outcome;
  const double cpu_before = vormeta::testing::ProcessCpuSeconds();
  result.seconds = Seconds([&] {
    outcome = vormeta::CompareDatabase({address, "Bench", &password, vormeta::InstallFiles(), analyse_data,
                                        vormeta::WaitLimitsInEffect(), nullptr, nullptr});
  });
  result.cpu = vormeta::testing::ProcessCpuSeconds() - cpu_before;
  if (outcome.failure) throw std::runtime_error("the run failed: " + outcome.failure->Description());
  if (outcome.risks.failure) throw std::runtime_error("the analysis failed: " + outcome.risks.failure->Description());
  const vormeta::RunSummary& s = outcome.summary;
  // The counts and the risk summary go into one string, so a difference in any of them makes the
  // run differ from the recorded one.
  result.summary = "tables=" + std::to_string(s.tables_compared) + " altered=" + std::to_string(s.columns_altered) +
                   " statements=" + std::to_string(s.statements_written) + " " + outcome.risks.Summary();
  result.script = ReadFile(vormeta::testing::PathFromUtf8(outcome.files.script));
  result.analysis = ReadFile(vormeta::testing::PathFromUtf8(outcome.files.analysis));
  // It names the server, whose port is another at each start.
  for (std::size_t at; (at = result.analysis.find(address)) != std::string::npos;) {
    result.analysis.replace(at, address.size(), "SERVER");
  }
  return result;
}

// What the replay server said of the connections that have ended, from
// its line first on: waits (10 s at most) for the count expected.
struct ReplayCheck {
  std::vector<std::string> out_of_step;  // connections not answered in step to their end
  long long size_differs = 0;            // requests not of the recorded size (batches within the slack)
  long long content_differs = 0;         // requests of the recorded size but other bytes
  // Total lines in the report when it was read, which main uses as the starting line of the next
  // check on the same report.
  std::size_t lines = 0;
};

// Polls up to 1000 times at 10 ms until the report holds first + expected lines, then examines
// lines from index first: any line without "status=ok" is out of step, and the size_differs and
// content_differs counts are summed. For example, 7 runs over 3 connections expect 21 lines.
ReplayCheck CheckReplay(const fs::path& report, std::size_t first, std::size_t expected) {
  std::vector<std::string> lines;
  for (int i = 0; i < 1000; ++i) {
    lines = Lines(ReadFile(report));
    if (lines.size() >= first + expected) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ReplayCheck check;
  check.lines = lines.size();
  static const std::regex size("size_differs=([0-9]+)"), content("content_differs=([0-9]+)");
  for (std::size_t i = first; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.find("status=ok") == std::string::npos) check.out_of_step.push_back(line);
    std::smatch match;
    if (std::regex_search(line, match, size)) check.size_differs += std::stoll(match[1]);
    if (std::regex_search(line, match, content)) check.content_differs += std::stoll(match[1]);
  }
  if (lines.size() < first + expected) {
    // The min keeps the subtraction from wrapping when the report holds fewer than first lines:
    // with first 21 and 15 lines this reports "only 0 of 21".
    check.out_of_step.push_back("only " + std::to_string(lines.size() - std::min(first, lines.size())) + " of " +
                                std::to_string(expected) + " connections reported");
  }
  return check;
}

// Where the time of a run against a delaying replay goes, from the replay
// server's timeline of its connections (the last run's): the round trips,
// the client's own time between a reply and its next request, and the rest.
struct DelayedSplit {
  int round_trips = 0;
  double network = 0, between = 0, outside = 0;
};

// Only the lines of the connection numbered last_connection count; main passes delayed_runs ×
// connections. One round trip is twice the delay each way: 20 ms gives 0.04 s.
DelayedSplit Split(const fs::path& timeline, int last_connection, double run_seconds, double delay_ms) {
  DelayedSplit split;
  const double trip = 2 * delay_ms / 1000;
  double previous = -1, last = 0;
  for (const std::string& line : Lines(ReadFile(timeline))) {
    std::istringstream fields(line);
    int connection = 0, request = 0;
    std::string kind;
    long long size = 0;
    double arrival_ms = 0;
    // Lines that do not parse as the five fields are skipped.
    if (!(fields >> connection >> request >> kind >> size >> arrival_ms)) continue;
    if (connection != last_connection) continue;
    const double arrival = arrival_ms / 1000;
    // The gap between two arrivals, less one round trip, is counted as the client's own time; the
    // first request has no previous arrival. With 20 ms of delay, arrivals at 100 ms and 150 ms
    // add 0.15 - 0.10 - 0.04 = 0.01 s.
    if (previous >= 0) split.between += arrival - previous - trip;
    previous = arrival;
    last = arrival;
    ++split.round_trips;
  }
  // For example, 500 requests at 0.04 s each make 20 s of network time.
  split.network = split.round_trips * trip;
  // What remains of the run's wall time after its last arrival and that arrival's round trip.
  split.outside = run_seconds - last - trip;
  return split;
}

struct Recording {
  int connections = 0;
  // One entry for each line of the index that has the form "connection <digits>: ..."; connections
  // is the number of entries.
  std::vector<int> requests;  // batches and RPCs of each connection, after its login
};

// Sums the numbers after SQL=, RPC=, ATTENTION= and TRANSACTION= on each connection line of the
// recording's index.txt: "connection 1: SQL=3 RPC=5" counts 8 requests.
Recording ReadIndex(const fs::path& dir) {
  Recording recording;
  static const std::regex line("^connection [0-9]+: .*");
  static const std::regex kind("(SQL|RPC|ATTENTION|TRANSACTION)=([0-9]+)");
  for (const std::string& text : Lines(ReadFile(dir / "index.txt"))) {
    if (!std::regex_match(text, line)) continue;
    int requests = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kind); it != std::sregex_iterator(); ++it) {
      requests += std::stoi((*it)[2]);
    }
    recording.requests.push_back(requests);
  }
  recording.connections = static_cast<int>(recording.requests.size());
  return recording;
}

// A comma goes before each digit that has a multiple of three digits after it: 1234567 becomes
// "1,234,567".
std::string Thousands(long long n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int tables = 1000, runs = 7, delayed_runs = 3;
  double delay_ms = 20;
  bool analyse_data = false;
  std::string keep;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A flag that takes a value but comes last has none, so it falls through to the usage message.
    const bool has_value = i + 1 < argc;
    // Any unknown argument or missing value prints the usage and exits with 2. Runs is kept at 1
    // or more, which the per-run averages at the end divide by, and delayed runs at 0 or more.
    if (arg == "--analyse-data") analyse_data = true;
    else if (arg == "--tables" && has_value) tables = std::atoi(argv[++i]);
    else if (arg == "--runs" && has_value) runs = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--delayed-runs" && has_value) delayed_runs = std::max(0, std::atoi(argv[++i]));
    else if (arg == "--delay-ms" && has_value) delay_ms = std::atof(argv[++i]);
    else if (arg == "--keep" && has_value) keep = argv[++i];
    else {
      std::fprintf(stderr, "usage: replay_bench --tables N [--analyse-data] [--runs R] [--delayed-runs R] "
                           "[--delay-ms D] [--keep DIR]\n");
      return 2;
    }
  }
  // Any exception from setup or a run is printed and ends the program with status 1.
  try {
    const vormeta::testing::TemporaryFolder folder("vormeta-replay");
    // With --keep the files go to the given folder and survive the run; the temporary folder is
    // still created.
    const fs::path dir = keep.empty() ? folder.Path() : vormeta::testing::PathFromUtf8(keep);
    fs::create_directories(dir / "fixtures");
    fs::create_directories(dir / "home" / "scripts");
    // Any earlier recording is removed, so the recorder starts afresh and the index describes this
    // run only.
    fs::remove_all(dir / "recording");
    vormeta::bench::WriteNarrowedDatabase(dir / "fixtures", tables);
    vormeta::bench::WriteNarrowedDictionary(dir / "home", tables);
    // VORMETA_HOME is set before any run so that each run finds the files just written there.
    vormeta::testing::SetEnvironment("VORMETA_HOME", vormeta::testing::Utf8Path(dir / "home"));

    vormeta::testing::StandinOptions options;
    options.fixtures_dir = vormeta::testing::Utf8Path(dir / "fixtures");
    vormeta::testing::StandinServer standin(options);
    const vormeta::Secret password = vormeta::testing::AsSecret(standin.Password());

    // 1. The run against the stand-in, through the recorder.
    const fs::path recording_dir = dir / "recording";
    RunResult recorded;
    std::string log;
    {
      ReplayServer recorder({"record", "--target", std::to_string(standin.Port()), "--recording",
                             vormeta::testing::Utf8Path(recording_dir)});
      // The log's length before the run marks where this run's requests begin.
      const std::size_t log_before = standin.SentLog().size();
      recorded = RunProgram(recorder.Address(), analyse_data, password);
      log = standin.SentLog().substr(log_before);
      // Saving happens after stdin closes, so up to 300 s are allowed for "SAVED"; the recording
      // must be complete before ReadIndex reads it.
      const std::string saved = recorder.Stop(std::chrono::seconds(300));
      if (saved.rfind("SAVED ", 0) != 0) throw std::runtime_error("the recorder did not save: " + saved);
    }
    // Written for the floor client, which reads its requests from this file through --log.
    std::ofstream(dir / "requests.log", std::ios::binary) << log;
    const Recording recording = ReadIndex(recording_dir);
    int requests = 0;
    for (int n : recording.requests) requests += n;
    // Printed beside the recorded request count for comparison.
    const int logged = static_cast<int>(Lines(log).size());

    std::string split;
    // The per-connection request counts joined by commas, e.g. {12, 3400, 5} gives "12,3400,5",
    // handed to the floor client as --split.
    for (int n : recording.requests) split += (split.empty() ? "" : ",") + std::to_string(n);

    std::vector<std::string> problems;
    // Mismatches are collected instead of thrown, so every run still completes and is timed.
    const auto same_as_recorded = [&](const RunResult& r, const char* what) {
      if (r.summary != recorded.summary) problems.push_back(std::string(what) + ": summary " + r.summary);
      if (r.script != recorded.script) problems.push_back(std::string(what) + ": another script");
      if (r.analysis != recorded.analysis) problems.push_back(std::string(what) + ": another risk analysis");
    };

    // 2. At 0 ms: the program, then the floor client, against the recording.
    DelayedSplit last_delayed;
    std::vector<double> program_seconds, program_cpu, floor_seconds, floor_cpu, delayed_seconds, delayed_cpu;
    ReplayCheck floor_check;
    // The program's requests must be the recorded ones byte for byte.
    const auto program_in_step = [&](const ReplayCheck& check, const char* what) {
      for (const std::string& line : check.out_of_step) problems.push_back(std::string(what) + ": " + line);
      if (check.size_differs || check.content_differs) {
        problems.push_back(std::string(what) + ": " + std::to_string(check.size_differs + check.content_differs) +
                           " requests not the recorded bytes");
      }
    };
    {
      // The report is removed so that its line indexes start at 0 for this replay server.
      const fs::path report = dir / "replay-0.txt";
      fs::remove(report);
      // The floor client's batches come from the log, which trimmed them.
      ReplayServer replay({"replay", "--recording", vormeta::testing::Utf8Path(recording_dir), "--report",
                           vormeta::testing::Utf8Path(report), "--batch-slack", "64"});
      // All program runs go one after another to the same replay server, each reporting one line
      // per connection.
      for (int r = 0; r < runs; ++r) {
        const RunResult run = RunProgram(replay.Address(), analyse_data, password);
        same_as_recorded(run, "program at 0 ms");
        program_seconds.push_back(run.seconds);
        program_cpu.push_back(run.cpu);
      }
      // Each run must produce one report line per recorded connection.
      const ReplayCheck program_check = CheckReplay(report, 0, std::size_t(runs) * recording.connections);
      program_in_step(program_check, "program at 0 ms");

      // The floor client's report lines start right after the program's.
      const std::size_t before = program_check.lines;
      HelperOptions floor_options;
      floor_options.output_pipe = true;
      // The password reaches the floor client through its environment rather than its command
      // line.
      floor_options.environment["VORMETA_PASSWORD"] = standin.Password();
      HelperProcess floor({VORMETA_FLOOR_CLIENT, "--server", replay.Address(), "--database", "Bench", "--log",
                           vormeta::testing::Utf8Path(dir / "requests.log"), "--repeat", std::to_string(runs),
                           "--split", split},
                          floor_options);
      static const std::regex floor_line("run=[0-9]+ seconds=([0-9.]+) cpu=([0-9.]+) .*");
      // One line is read per run, up to 600 s each; the first line that does not match, or an
      // empty line, is recorded as a problem and stops the collection.
      for (int r = 0; r < runs; ++r) {
        const std::string line = floor.ReadOutputLine(std::chrono::seconds(600));
        std::smatch match;
        if (!std::regex_match(line, match, floor_line)) {
          problems.push_back("floor client: " + (line.empty() ? std::string("no output") : line));
          break;
        }
        floor_seconds.push_back(std::stod(match[1]));
        floor_cpu.push_back(std::stod(match[2]));
        if (r == 0) std::printf("floor client: %s\n", line.c_str());
      }
      // No status, as after a timeout, or a nonzero status counts as a problem.
      const auto status = floor.Wait(std::chrono::seconds(60));
      if (!status || *status != 0) problems.push_back("floor client: exit status " +
                                                      (status ? std::to_string(*status) : std::string("none")));
      // Only the floor client's out-of-step connections count as problems; its size and content
      // differences are only reported in the summary line.
      floor_check = CheckReplay(report, before, std::size_t(runs) * recording.connections);
      for (const std::string& line : floor_check.out_of_step) problems.push_back("floor client: " + line);
    }

    // 3. At a distant server's delay each way.
    if (delayed_runs > 0) {
      const fs::path report = dir / "replay-delayed.txt";
      fs::remove(report);
      char delay[32];
      // %g prints 20 as "20" and 2.5 as "2.5".
      std::snprintf(delay, sizeof delay, "%g", delay_ms);
      const fs::path timeline = dir / "timeline-delayed.txt";
      fs::remove(timeline);
      ReplayServer replay({"replay", "--recording", vormeta::testing::Utf8Path(recording_dir), "--report",
                           vormeta::testing::Utf8Path(report), "--delay-ms", delay, "--timeline",
                           vormeta::testing::Utf8Path(timeline)});
      for (int r = 0; r < delayed_runs; ++r) {
        const RunResult run = RunProgram(replay.Address(), analyse_data, password);
        same_as_recorded(run, "program delayed");
        delayed_seconds.push_back(run.seconds);
        delayed_cpu.push_back(run.cpu);
      }
      program_in_step(CheckReplay(report, 0, std::size_t(delayed_runs) * recording.connections), "program delayed");
      // The timeline's last connection belongs to the last delayed run, whose wall time is the
      // last entry here; the vector holds at least one entry since delayed_runs > 0.
      last_delayed = Split(timeline, delayed_runs * recording.connections, delayed_seconds.back(), delay_ms);
    }

    const double program = Median(program_seconds), floor_time = Median(floor_seconds);
    std::printf("tables=%d data=%s  connections=%d  requests=%d (stand-in log: %d lines)  %s\n", tables,
                analyse_data ? "yes" : "no", recording.connections, requests, logged, recorded.summary.c_str());
    std::printf("recorded run (against the stand-in, through the recorder): %.3f s\n", recorded.seconds);
    std::printf("program at 0 ms:  median %.3f s  [%s]  client CPU median %.3f s\n", program,
                List(program_seconds).c_str(), Median(program_cpu));
    std::printf("floor at 0 ms:    median %.3f s  [%s]  client CPU median %.3f s\n", floor_time,
                List(floor_seconds).c_str(), Median(floor_cpu));
    // The fastest runs are printed only when both sides produced times, since the floor client may
    // have produced none.
    if (!program_seconds.empty() && !floor_seconds.empty()) {
      std::printf("fastest runs:     program %.3f s, floor %.3f s, ratio %.2f\n",
                  *std::min_element(program_seconds.begin(), program_seconds.end()),
                  *std::min_element(floor_seconds.begin(), floor_seconds.end()),
                  *std::min_element(program_seconds.begin(), program_seconds.end()) /
                      *std::min_element(floor_seconds.begin(), floor_seconds.end()));
    }
    // A ratio is printed as 0 when the floor client's median is 0.
    std::printf("program / floor:  %.2f (CPU %.2f)\n", floor_time > 0 ? program / floor_time : 0.0,
                Median(floor_cpu) > 0 ? Median(program_cpu) / Median(floor_cpu) : 0.0);
    if (delayed_runs > 0) {
      std::printf("program at %g ms each way: median %.3f s  [%s]  client CPU median %.3f s\n", delay_ms,
                  Median(delayed_seconds), List(delayed_seconds).c_str(), Median(delayed_cpu));
      std::printf("  its last run, %.3f s: %d round trips (login included) %.3f s, the client between a reply and "
                  "its next request %.3f s, before the login and after the last reply %.3f s\n",
                  delayed_seconds.back(), last_delayed.round_trips, last_delayed.network, last_delayed.between,
                  last_delayed.outside);
    }
    // The floor client's totals are divided by the runs, giving figures per run: 140 size
    // differences over 7 runs print as 20.
    std::printf("replay in step: %s (the program's requests the recorded bytes; the floor client's of another size: "
                "%lld, other bytes at the same size: %lld, of %d a run)\n",
                problems.empty() ? "yes" : "NO", floor_check.size_differs / runs, floor_check.content_differs / runs,
                requests);
    for (const std::string& p : problems) std::printf("  %s\n", p.c_str());
    // The README's row.
    std::printf("| %s | %s | %s | %.2f s | %.2f s | %.2f s | %.2f | %.2f s / %.2f s |\n", Thousands(tables).c_str(),
                analyse_data ? "yes" : "no", Thousands(requests).c_str(), program, Median(delayed_seconds), floor_time,
                floor_time > 0 ? program / floor_time : 0.0, Median(program_cpu), Median(floor_cpu));
    // The exit status is 0 only when every replay matched and no run differed from the recorded
    // one.
    return problems.empty() ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "replay_bench: %s\n", error.what());
    return 1;
  }
}
