#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cancellation.h"
#include "secret.h"

// Runs the table update batch and waits for its end. Every value reaches the
// batch as one argument in its own place, never as text a shell parses.
namespace vormeta::update {

// On POSIX systems: /bin/sh batch_file arguments..., through the argument
// vector, its output going to the program's own. On Windows: the command
// processor in a new console window (see CommandProcessorLine). Returns the
// batch's exit status. A batch that cannot be started fails with a
// vormeta::Failure naming batch_file.
int RunBatchAndWait(const std::string& batch_file, const std::vector<std::string>& arguments);

// What the caller follows of a running batch, and how it stops one.
struct BatchWatch {
  // The statements the batch says it has executed so far, from its lines
  // "Instruções executadas: N" (see StatementsExecuted), on the caller's
  // thread. On POSIX systems the batch's standard output is read for them,
  // its other lines passed on to the program's own output; on Windows the
  // batch writes to a console of its own and this is never called.
  std::function<void(std::int64_t executed)> on_statements;
  // Once requested, the batch is ended with everything it started (a
  // process group on POSIX systems, a job object on Windows), within a few
  // seconds; the status returned is then the one it ended with.
  const Cancellation* stop = nullptr;
};
int RunBatchAndWait(const std::string& batch_file, const std::vector<std::string>& arguments, const BatchWatch& watch);

// N from a line "Instruções executadas: N" of the batch's output (UTF-8,
// a CR before the line's end allowed); nothing from any other line.
std::optional<std::int64_t> StatementsExecuted(std::string_view line);

// Runs the update batch for server and database with the password of sa,
// as RunBatchAndWait with watch. On POSIX systems, where any user can read a process's
// arguments, the batch gets the server, the database and an empty third
// argument, the password in its environment as VORMETA_PASSWORD and
// install_dir as VORMETA_HOME; a batch that anyone but this user and root
// can change, or reach through a folder or link they can change, is refused
// (a vormeta::Failure naming what they can change). On Windows the password
// is the third argument, as the batches written there expect.
int RunUpdateBatch(const std::string& batch_file, const std::string& server, const std::string& database,
                   const Secret& password, const std::string& install_dir, const BatchWatch& watch = {});

// The command line that starts batch_file through cmd.exe with each argument
// quoted so that it can neither split nor add a command, and no variable
// expands. A program the batch hands %1 on to receives the value; the
// batch's own %~1 is the value too, save that backslashes ending a quoted
// value come doubled (before a closing quote the C runtime reads two as one).
// A value holding CR or LF fails, and so does one holding a double quote:
// cmd.exe would take it for the end of the quoted value, and the C runtimes
// agree on no way to double it.
std::string CommandProcessorLine(const std::string& batch_file, const std::vector<std::string>& arguments);

// The error messages of the server (level 11 and above) in a batch's result:
// lines "Msg N, Level L, ..." (sqlcmd, osql) and "Msg N (severity L, ..." (tsql).
int CountServerErrors(std::string_view result_text);

}  // namespace vormeta::update
