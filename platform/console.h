#pragma once

#include <functional>
#include <string>

// The command line's terminal: a prompt without echo, the user's requests to
// stop, and UTF-8 output. POSIX terminals and signals, or the Windows console.
namespace vormeta::console {

// One line of standard input without its line end. On a terminal (a
// console) prompt goes to standard error first and the typing is not echoed.
std::string ReadSecretLine(const std::string& prompt);

// When ReadSecretLine is waiting, gives the terminal its echo back, ends the
// prompt's line and returns true: an interrupt does not end that read, so
// the caller ends the program. False when no read is waiting.
bool AbandonSecretLine();

// While it lives, the user's requests to stop reach on_request, with what
// came in Portuguese ("recebido o sinal SIGINT"): on POSIX systems SIGINT
// and SIGTERM, taken by a thread of its own; on Windows Ctrl+C, Ctrl+Break,
// the console closed, logoff and shutdown, on the thread the system starts
// for them. on_request never runs inside a signal handler, and no more once
// the watcher is destroyed. Only one may live at a time; on POSIX systems it
// must be made before any other thread starts, so that each inherits the
// blocked signals.
class InterruptWatcher {
 public:
  using Handler = std::function<void(const std::string& what)>;
  explicit InterruptWatcher(Handler on_request);
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;
  ~InterruptWatcher();

 private:
  struct State;
  State* state_;
};

// Text written to standard output and error is UTF-8; a Windows console is
// told so until RestoreOutput, which puts back its code page (a console is
// shared with the shell that started the program).
void BeginUtf8Output();
void RestoreOutput();

// Standard error is a terminal (a console), where a progress line may be redrawn.
bool ErrorIsTerminal();

}  // namespace vormeta::console
