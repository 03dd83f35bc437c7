#pragma once

#include <optional>
#include <string>
#include <vector>

// What a program receives from the system it runs on, in UTF-8 whatever
// that system's own encoding: its arguments and environment variables.
namespace vormeta::process {

// The program's arguments, its own name first. On Windows argv is in the
// ANSI code page, which loses what it cannot hold: they come from the
// UTF-16 command line instead.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// The value of an environment variable; nothing when it is not set.
std::optional<std::string> EnvironmentVariable(const char* name);

// The value of an environment variable that holds a secret, taken out of
// the environment: the variable removed and, on POSIX systems, its text in
// the process's memory overwritten. Nothing when it is not set.
std::optional<std::string> TakeEnvironmentVariable(const char* name);

// For a process that holds a password: no core dump of it, here or in the
// programs it starts, and on Linux no other process of the same user reading
// its memory or environment (not dumpable). Nothing on Windows, whose
// processes are closed to other users.
void KeepMemoryPrivate();

// Ends the process with status at once, running no teardown: no atexit
// handler, no static destructor and, on Windows, no DLL's detach (which
// ExitProcess and so _Exit would run), since a thread may still be inside
// the ODBC driver. Output must have been flushed.
[[noreturn]] void EndAtOnce(int status);

// A limit on the size of files must surface as a failed write, not end the
// process (SIGXFSZ on POSIX systems; Windows has no such signal).
void KeepFileSizeLimitsAsWriteFailures();

}  // namespace vormeta::process
