#pragma once

#include <cstdint>
#include <functional>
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
#include "script_fingerprint.h"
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
    bool stopped = false;      // the user stopped it
  };

  // What the update batch would act on now, and whether to ask first.
  struct UpdateTarget {
    std::string server;
    std::string database;
    std::string script_path;
    ScriptFingerprint script;             // the file as it is now
    bool compared_here = false;           // the one this session's comparison of database wrote
    std::optional<std::string> question;  // why it may not be that, as the question to ask
  };

  // How a run of the update batch is followed and held to what the user saw.
  struct UpdateControl {
    // The script the user agreed to run: when the file is no longer that one,
    // the batch does not start.
    std::optional<ScriptFingerprint> script;
    // The statements the batch says it has executed so far (on the caller's thread).
    std::function<void(std::int64_t executed)> on_statements;
    // Ends the batch, and what it started, once requested.
    const Cancellation* stop = nullptr;
  };

  // An export of the dictionary, and where the columns it left out are listed.
  struct DictionaryExport {
    ExportResult result;
    std::string left_out_file;  // <path>.fora.txt; empty when nothing was left out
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

  // The server, the selected database and the script as they are now; and
  // why the script may not be the one to run on that database (no
  // comparison in this session, one of another database, one that failed or
  // was cancelled, or a script file that is no longer the one the comparison
  // wrote: another comparison, an edit, a file gone), as the question to ask
  // before running it, naming the server, database, script and statements.
  UpdateTarget UpdateTargetNow() const;
  std::optional<std::string> UpdateQuestion() const { return UpdateTargetNow().question; }
  // Runs Atualiza_Tabelas.bat from the current folder for the selected
  // database and waits for it; its previous resultado.txt goes first.
  UpdateOutcome RunUpdate();
  UpdateOutcome RunUpdate(const UpdateControl& control);

  // Writes the selected database's user tables as a dictionary at path (over
  // a connection of its own, given up by CancelPending), naming the columns
  // the dictionary cannot say, and lists them all beside it in
  // <path>.fora.txt (Windows-1252).
  DictionaryExport ExportDictionary(const std::string& path);

  // A lost connection made again with the same login.
  void Reconnect();
  // A failure that means the server's connection is gone, however the
  // driver said it (a broken link, an end of the server's answer).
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
  std::optional<ScriptFingerprint> compared_script_;  // as the last comparison wrote it
};

}  // namespace vormeta
