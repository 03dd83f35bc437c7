#pragma once

#include <memory>
#include <string>

#include "helper_process.h"
#include "secret.h"
#include "test_system.h"

// Starts the SQL Server stand-in (tests/tds_standin/tds_standin.py) for one
// test and points this process's ODBC and FreeTDS configuration at it, so
// that the driver "SQL Server" (FreeTDS's) reaches it through a private
// odbcinst.ini and freetds.conf and nothing in /etc matters.
//
// Environment set while a server lives: ODBCSYSINI, ODBCINSTINI, ODBCINI (an
// empty odbc.ini) and FREETDSCONF. Several servers may live at once: the
// configuration in effect then holds a section for each. The previous values
// come back when the last one stops.
//
// The TDS version reaches FreeTDS's ODBC driver through the section, that is
// with Servername=SectionName(). With Server=HostAndPort() the driver reads
// no freetds.conf and speaks 7.4 unless the connection string says
// TDS_Version=7.1.
namespace vormeta::testing {

// A test's password, as the program holds one.
inline Secret AsSecret(std::string_view text) { return Secret(std::string(text)); }

// VORMETA_TEST_TDS_VERSION when set, so that a whole suite can run again
// under another protocol version; else "7.4".
std::string DefaultTdsVersion();

struct StandinOptions {
  std::string fixtures_dir;  // empty: the repository's tests/tds_standin/fixtures
  std::string password = "Senha#1";
  std::string version = "15.0.2000.5";  // ProductVersion the server reports
  int drop_after = -1;                  // reset each connection at its N-th request; -1: never
  int freeze_after = -1;                // stop answering each connection at its N-th request; -1: never
  std::string freeze_database;          // when set, only connections to this database freeze
  int delay_ms = 0;                     // wait before answering each request
  bool silent = false;                  // accept connections and never answer, not even the login
  std::string tds_version = DefaultTdsVersion();  // written into the private freetds.conf
};

class StandinServer {
 public:
  // Starts python3 with the stand-in and waits (20 s at most) for it to
  // listen. Throws std::runtime_error when it does not.
  explicit StandinServer(StandinOptions options = {});
  StandinServer(const StandinServer&) = delete;
  StandinServer& operator=(const StandinServer&) = delete;
  // Stops the server (closes its stdin, then kills its PID if it lingers) and
  // removes its temporary directory.
  ~StandinServer();

  int Port() const { return port_; }
  // A section of the private freetds.conf pointing at 127.0.0.1:Port().
  const std::string& SectionName() const { return section_; }
  // "127.0.0.1,PORT", for Server=.
  std::string HostAndPort() const;
  // "Driver=SQL Server;Servername=SECTION;Database=DB;uid=sa;pwd=PASSWORD;"
  Secret ConnectionString(const std::string& database) const;
  // The request log so far: one line per request, see tests/tds_standin/README.md.
  std::string SentLog() const;
  const std::string& Password() const { return options_.password; }

 private:
  void Start();
  void Stop();

  StandinOptions options_;
  TemporaryFolder dir_{"vormeta-standin"};
  std::string section_;
  int port_ = 0;
  std::unique_ptr<HelperProcess> process_;
};

}  // namespace vormeta::testing
