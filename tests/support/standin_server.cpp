#include "standin_server.h"

#include <algorithm>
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

namespace vormeta::testing {
namespace {

namespace fs = std::filesystem;

constexpr auto kReadyTimeout = std::chrono::seconds(20);
// How long Stop waits, after closing the child's stdin, before killing it.
constexpr auto kStopTimeout = std::chrono::seconds(5);
constexpr const char* kLifetimeSeconds = "900";

// The variables RefreshEnvironment sets; Start saves their values when no server lives yet, so
// that the last Stop can put them back.
const char* const kEnvironmentNames[] = {"ODBCSYSINI", "ODBCINSTINI", "ODBCINI", "FREETDSCONF"};

// A path that cannot be opened leaves the stream failed, so the flush check throws for it as well
// as for a failed write.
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

#ifndef _WIN32
// The driver as configured at build time, else wherever Debian-like systems put it.
std::string TdsOdbcDriver() {
  // The build-time path wins only when it is non-empty and exists. Otherwise the first
  // /usr/lib/<entry>/odbc/libtdsodbc.so in directory order is used. The error_code overloads turn
  // a missing or unreadable /usr/lib into no candidates rather than an exception.
  const std::string configured = VORMETA_TDSODBC_DRIVER;
  if (!configured.empty() && fs::exists(configured)) return configured;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/usr/lib", error)) {
    const fs::path candidate = entry.path() / "odbc" / "libtdsodbc.so";
    if (fs::exists(candidate, error)) return candidate.string();
  }
  if (fs::exists("/usr/lib/odbc/libtdsodbc.so", error)) return "/usr/lib/odbc/libtdsodbc.so";
  throw std::runtime_error("libtdsodbc.so (FreeTDS's ODBC driver) not found");
}
#endif

// One freetds.conf section. dir is the owning server's temporary directory and serves as its
// identity when Stop unregisters it.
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
  // What GetEnvironment returned for each name before the first live server; cleared once all
  // servers stop.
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
  // The last server is gone: restore and clear, so that the next first server saves the
  // environment afresh.
  if (sections.empty()) {
    for (const auto& [name, value] : registry.saved) SetEnvironment(name, value);
    registry.saved.clear();
    return;
  }
  const Section& newest = sections.back();
  // [global] takes the newest server's TDS version, but each section repeats its own. Example:
  // ports 50001 at 7.4 and 50002 at 7.1 give a 7.1 global part, [standin_50001] at 7.4 and
  // [standin_50002] at 7.1.
  std::string conf = "[global]\n\ttds version = " + newest.tds_version + "\n\tclient charset = UTF-8\n";
  for (const Section& s : sections) {
    conf += "\n[" + s.name + "]\n\thost = 127.0.0.1\n\tport = " + std::to_string(s.port) +
            "\n\ttds version = " + s.tds_version + "\n\tclient charset = UTF-8\n";
  }
  // Only the newest directory's file is rewritten; the environment then points at that directory
  // alone.
  const fs::path dir = PathFromUtf8(newest.dir);
  WriteFile(dir / "freetds.conf", conf);
  SetEnvironment("ODBCSYSINI", Utf8Path(dir));
  SetEnvironment("ODBCINSTINI", "odbcinst.ini");
  SetEnvironment("ODBCINI", Utf8Path(dir / "odbc.ini"));
  SetEnvironment("FREETDSCONF", Utf8Path(dir / "freetds.conf"));
}

// A connection-string value in braces when it holds a character that would end it.
std::string AttributeValue(const std::string& value) {
  // Values without ';', '{', '}' or '=' pass unchanged, e.g. "Senha#1". Otherwise the value is
  // braced and each '}' doubled: "a}b" becomes "{a}}b}".
  if (value.find_first_of(";{}=") == std::string::npos) return value;
  std::string quoted = "{";
  for (char c : value) {
    quoted += c;
    if (c == '}') quoted += '}';
  }
  return quoted + "}";
}

}  // namespace

std::string DefaultTdsVersion() {
  const auto version = GetEnvironment("VORMETA_TEST_TDS_VERSION");
  return version && !version->empty() ? *version : "7.4";
}

// A constructor that throws runs no destructor, so Stop is called here to unregister and end the
// child before rethrowing.
StandinServer::StandinServer(StandinOptions options) : options_(std::move(options)) {
  if (options_.fixtures_dir.empty()) options_.fixtures_dir = VORMETA_STANDIN_FIXTURES;
  try {
    Start();
  } catch (...) {
    Stop();
    throw;
  }
}

StandinServer::~StandinServer() { Stop(); }

void StandinServer::Start() {
  const fs::path& dir = dir_.Path();
  // Windows's driver manager has its own "SQL Server" (the one Windows comes with).
#ifndef _WIN32
  WriteFile(dir / "odbcinst.ini",
            "[SQL Server]\nDescription = FreeTDS ODBC driver\nDriver = " + TdsOdbcDriver() + "\n");
#endif
  // odbc.ini stays empty because connection strings name the driver and the section directly.
  // requests.log exists from the start so that SentLog can read it before any request.
  WriteFile(dir / "odbc.ini", "");
  WriteFile(dir / "requests.log", "");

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
                                   Utf8Path(dir / "requests.log"),
                                   "--lifetime",
                                   kLifetimeSeconds};
  // Optional flags are passed only when enabled, so the defaults (-1, 0, empty, false) add
  // nothing.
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
  HelperOptions helper;
  helper.input_pipe = true;  // end of file on its stdin stops the server
  helper.output_pipe = true;
  process_ = std::make_unique<HelperProcess>(args, helper);

  // For example "READY 50123" gives port_ 50123 and section "standin_50123". A non-numeric rest
  // makes stoi throw, which the constructor also handles.
  const std::string line = process_->ReadOutputLine(kReadyTimeout);
  if (line.rfind("READY ", 0) != 0) {
    throw std::runtime_error("the stand-in did not report READY (got \"" + line + "\")");
  }
  port_ = std::stoi(line.substr(6));
  section_ = "standin_" + std::to_string(port_);

  // Registration comes only after the child is listening, under the registry lock.
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  if (registry.sections.empty()) {
    for (const char* name : kEnvironmentNames) {
      registry.saved[name] = GetEnvironment(name);
    }
  }
  registry.sections.push_back({section_, port_, options_.tds_version, dir_.Utf8()});
  RefreshEnvironment();
}

// The inner block releases the registry lock before waiting up to kStopTimeout, so other servers'
// Start and Stop are not held up.
void StandinServer::Stop() {
  {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    auto& sections = registry.sections;
    // Matching is by directory. The environment is refreshed only when a section was removed, so a
    // Start that failed before registering leaves it untouched.
    const auto mine = std::remove_if(sections.begin(), sections.end(),
                                     [this](const Section& s) { return s.dir == dir_.Utf8(); });
    if (mine != sections.end()) {
      sections.erase(mine, sections.end());
      RefreshEnvironment();
    }
  }
  if (process_) {
    process_->CloseInput();
    if (!process_->Wait(kStopTimeout)) process_->Kill();
    process_.reset();
  }
}

// Bypasses freetds.conf; see the header on which TDS version the driver then speaks.
std::string StandinServer::HostAndPort() const { return "127.0.0.1," + std::to_string(port_); }

Secret StandinServer::ConnectionString(const std::string& database) const {
  // The user is fixed as sa. An empty database gives "Database=;".
  return Secret("Driver=SQL Server;Servername=" + section_ + ";Database=" + AttributeValue(database) + ";uid=sa;pwd=" +
                AttributeValue(options_.password) + ";");
}

// The log's content at the time of the call.
std::string StandinServer::SentLog() const { return ReadFile(dir_.Path() / "requests.log"); }

}  // namespace vormeta::testing
