#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cancellation.h"
#include "database_comparison.h"
#include "dictionary_export.h"
#include "failure.h"
#include "run_files.h"
#include "secret.h"
#include "server_admin.h"
#include "wait_limits.h"

namespace vormeta {

// The work of one person at the desktop program, without any window: the
// server logged in to, the database chosen, the one copy of the password
// (held by the server's connection and wiped when the session ends; a call
// that needs it takes a copy that goes with the call), and the rules the
// windows follow. The windows call it from their worker threads:
// its server work runs one call at a time, and CancelPending may be called
// from any thread meanwhile.
class DesktopSession {
 public:
  // What a successful login brings.
  struct Login {
    std::string login;                     // as the server object reports it
    std::vector<std::string> databases;    // the user databases, in the server's order
    std::optional<Failure> level_refusal;  // the first database's refused level, if refused
  };

  // How the update batch ended.
  struct UpdateOutcome {
    int exit_code = 0;
    int server_errors = 0;     // the server's error messages found in the result file
    bool result_found = true;  // whether the batch left its result file
  };

  // Fails when the wait limits in effect are malformed.
  DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;
  ~DesktopSession();

  // One login attempt with a new server object (the previous one is dropped
  // without disconnecting it): connects, lists the user databases and selects
  // the first. Fails with the driver's or the server's number and text. The
  // cancellation, made by the caller before the attempt starts, gives it up;
  // afterwards it (or CancelPending) stops the server object's calls.
  Login LogIn(const std::string& server, const std::string& login, const Secret& password,
              std::shared_ptr<Cancellation> cancellation = std::make_shared<Cancellation>());
  // Gives up the login attempt (or server call) in progress within a second.
  void CancelPending();
  // Disconnects the latest attempt's server object; false when there is none.
  bool Disconnect();
  // Ends the session: disconnected and the password wiped.
  void End();

  std::string ServerName() const;
  // What the latest attempt sent as the login.
  std::string LoginName() const;
  std::string SelectedDatabase() const;

  // A database chosen in the list: looked up and its compatibility level set
  // to 80. A level the server refuses is returned the first time of each
  // login and nothing after; any other failure is passed on.
  std::optional<Failure> SelectDatabase(const std::string& name);
  // The lookup before the update window opens: fails when the selected
  // database is not on the server.
  void LookUpSelectedDatabase();

  // The files of this session's comparisons: those of the installation folder.
  const RunFiles& Files() const { return files_; }

  // The comparison of the selected database, then the analysis of its script
  // (reading the data too when asked); its outcome is remembered for the
  // update's question. The run's failure is thrown.
  ComparisonOutcome Compare(const Cancellation& cancellation, RunProgress* progress, bool analyse_data = false);
  bool ComparisonRunning() const;

  // Why the update script may not be the selected database's (no comparison
  // in this session, one of another database, one that failed or was
  // cancelled), as the question to ask before running it; nothing when the
  // last comparison of this session completed for the selected database.
  std::optional<std::string> UpdateQuestion() const;
  // Runs Atualiza_Tabelas.bat from the current folder for the selected
  // database and waits for it.
  UpdateOutcome RunUpdate();

  // Writes the selected database's user tables as a dictionary at path (over
  // a connection of its own, given up by CancelPending), naming the columns
  // the dictionary cannot say.
  ExportResult ExportDictionary(const std::string& path);

  // A lost connection made again with the same login.
  void Reconnect();
  // A failure that means the server's connection is gone.
  static bool IsConnectionLost(const Failure& failure);

 private:
  enum class Outcome { kNone, kRunning, kCompleted, kFailed, kCancelled };

  std::shared_ptr<server_admin::SQLServer> Server() const;
  std::optional<Failure> SetLevel(const std::string& name);

  const WaitLimits limits_;
  const RunFiles files_;
  mutable std::mutex work_;   // one server call at a time
  mutable std::mutex state_;  // what follows, never held across a server call
  std::unique_ptr<server_admin::Application> application_;
  std::shared_ptr<server_admin::SQLServer> server_;
  std::shared_ptr<Cancellation> pending_;
  std::string selected_database_;
  bool level_refusal_said_ = false;
  Outcome last_outcome_ = Outcome::kNone;
  std::string last_compared_;
};

}  // namespace vormeta
