#include "standin_server.h"

#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace vormeta::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kReadyTimeout = std::chrono::seconds(20);
constexpr auto kStopTimeout = std::chrono::seconds(5);
constexpr const char* kLifetimeSeconds = "900";

const char* const kEnvironmentNames[] = {"ODBCSYSINI", "ODBCINSTINI", "ODBCINI", "FREETDSCONF"};

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The driver as configured at build time, else wherever Debian-like systems put it.
std::string TdsOdbcDriver() {
  const std::string configured = VORMETA_TDSODBC_DRIVER;
  if (!configured.empty() && fs::exists(configured)) return configured;
  glob_t found{};
  std::string path;
  if (glob("/usr/lib/*/odbc/libtdsodbc.so", 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
    path = found.gl_pathv[0];
  }
  globfree(&found);
  if (path.empty() && fs::exists("/usr/lib/odbc/libtdsodbc.so")) path = "/usr/lib/odbc/libtdsodbc.so";
  if (path.empty()) throw std::runtime_error("libtdsodbc.so (FreeTDS's ODBC driver) not found");
  return path;
}

struct Section {
  std::string name;
  int port;
  std::string tds_version;
  std::string dir;
};

// Live servers' sections, oldest first, and the environment as it was before the first.
struct Registry {
  std::mutex mutex;
  std::vector<Section> sections;
  std::map<std::string, std::optional<std::string>> saved;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// Rewrites the newest server's freetds.conf with every live server's section
// and points the environment at its directory. Called with the registry locked.
void RefreshEnvironment() {
  Registry& registry = TheRegistry();
  const auto& sections = registry.sections;
  if (sections.empty()) {
    for (const auto& [name, value] : registry.saved) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    registry.saved.clear();
    return;
  }
  const Section& newest = sections.back();
  std::string conf = "[global]\n\ttds version = " + newest.tds_version + "\n\tclient charset = UTF-8\n";
  for (const Section& s : sections) {
    conf += "\n[" + s.name + "]\n\thost = 127.0.0.1\n\tport = " + std::to_string(s.port) +
            "\n\ttds version = " + s.tds_version + "\n\tclient charset = UTF-8\n";
  }
  const fs::path dir = newest.dir;
  WriteFile(dir / "freetds.conf", conf);
  setenv("ODBCSYSINI", dir.c_str(), 1);
  setenv("ODBCINSTINI", "odbcinst.ini", 1);
  setenv("ODBCINI", (dir / "odbc.ini").c_str(), 1);
  setenv("FREETDSCONF", (dir / "freetds.conf").c_str(), 1);
}

// A connection-string value in braces when it holds a character that would end it.
std::string AttributeValue(const std::string& value) {
  if (value.find_first_of(";{}=") == std::string::npos) return value;
  std::string quoted = "{";
  for (char c : value) {
    quoted += c;
    if (c == '}') quoted += '}';
  }
  return quoted + "}";
}

std::string MakeTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/vormeta-standin-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) throw std::runtime_error("cannot create a temporary directory");
  return buffer.data();
}

// Reads one line from fd, waiting no longer than the deadline.
std::string ReadLine(int fd, Clock::time_point deadline) {
  std::string line;
  for (int i = 0; i < 4096 && Clock::now() < deadline; ++i) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(std::max<long long>(left, 1)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char c = 0;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

}  // namespace

std::string DefaultTdsVersion() {
  const char* version = std::getenv("VORMETA_TEST_TDS_VERSION");
  return version != nullptr && *version != '\0' ? version : "7.4";
}

StandinServer::StandinServer(StandinOptions options) : options_(std::move(options)) {
  if (options_.fixtures_dir.empty()) options_.fixtures_dir = VORMETA_STANDIN_FIXTURES;
  dir_ = MakeTempDir();
  try {
    Start();
  } catch (...) {
    Stop();
    throw;
  }
}

StandinServer::~StandinServer() { Stop(); }

void StandinServer::Start() {
  const fs::path dir = dir_;
  WriteFile(dir / "odbcinst.ini",
            "[SQL Server]\nDescription = FreeTDS ODBC driver\nDriver = " + TdsOdbcDriver() + "\n");
  WriteFile(dir / "odbc.ini", "");
  WriteFile(dir / "requests.log", "");

  int in_pipe[2];
  int out_pipe[2];
  // Close-on-exec keeps one server's pipe ends out of another server's process,
  // so that each sees its own EOF.
  if (pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    close(in_pipe[0]);
    close(in_pipe[1]);
    throw std::runtime_error("pipe failed");
  }
  stdin_fd_ = in_pipe[1];
  stdout_fd_ = out_pipe[0];

  std::vector<std::string> args = {VORMETA_PYTHON3,
                                   VORMETA_STANDIN_SCRIPT,
                                   "--port",
                                   "0",
                                   "--password",
                                   options_.password,
                                   "--fixtures",
                                   options_.fixtures_dir,
                                   "--version",
                                   options_.version,
                                   "--log",
                                   (dir / "requests.log").string(),
                                   "--lifetime",
                                   kLifetimeSeconds};
  if (options_.drop_after > 0) {
    args.push_back("--drop-after");
    args.push_back(std::to_string(options_.drop_after));
  }
  if (options_.freeze_after > 0) {
    args.push_back("--freeze-after");
    args.push_back(std::to_string(options_.freeze_after));
  }
  if (!options_.freeze_database.empty()) {
    args.push_back("--freeze-database");
    args.push_back(options_.freeze_database);
  }
  if (options_.delay_ms > 0) {
    args.push_back("--delay-ms");
    args.push_back(std::to_string(options_.delay_ms));
  }
  if (options_.silent) {
    args.push_back("--silent");
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error(std::string("cannot start ") + VORMETA_PYTHON3);
  }

  const std::string line = ReadLine(stdout_fd_, Clock::now() + kReadyTimeout);
  if (line.rfind("READY ", 0) != 0) {
    throw std::runtime_error("the stand-in did not report READY (got \"" + line + "\")");
  }
  port_ = std::stoi(line.substr(6));
  section_ = "standin_" + std::to_string(port_);

  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  if (registry.sections.empty()) {
    for (const char* name : kEnvironmentNames) {
      const char* value = std::getenv(name);
      registry.saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
  }
  registry.sections.push_back({section_, port_, options_.tds_version, dir_});
  RefreshEnvironment();
}

void StandinServer::Stop() {
  {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    auto& sections = registry.sections;
    const auto mine = std::remove_if(sections.begin(), sections.end(),
                                     [this](const Section& s) { return s.dir == dir_; });
    if (mine != sections.end()) {
      sections.erase(mine, sections.end());
      RefreshEnvironment();
    }
  }
  if (stdin_fd_ >= 0) close(stdin_fd_);  // EOF on its stdin stops the server
  stdin_fd_ = -1;
  if (pid_ > 0) {
    const auto deadline = Clock::now() + kStopTimeout;
    bool reaped = false;
    while (!reaped && Clock::now() < deadline) {
      const pid_t done = waitpid(pid_, nullptr, WNOHANG);
      if (done == pid_ || (done < 0 && errno != EINTR)) {
        reaped = true;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    if (!reaped) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  if (stdout_fd_ >= 0) close(stdout_fd_);
  stdout_fd_ = -1;
  if (!dir_.empty()) {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
}

std::string StandinServer::HostAndPort() const { return "127.0.0.1," + std::to_string(port_); }

std::string StandinServer::ConnectionString(const std::string& database) const {
  return "Driver=SQL Server;Servername=" + section_ + ";Database=" + AttributeValue(database) + ";uid=sa;pwd=" +
         AttributeValue(options_.password) + ";";
}

std::string StandinServer::SentLog() const { return ReadFile(fs::path(dir_) / "requests.log"); }

}  // namespace vormeta::testing
