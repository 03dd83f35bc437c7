#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A program a test starts and ends (the stand-in, vormeta-compare): the same
// on POSIX systems (posix_spawn) and Windows (CreateProcessW). Only the
// helper's own id is ever signalled or killed.
namespace vormeta::testing {

struct HelperOptions {
  // Variables to set (a value) or remove (nothing) in the helper's copy of
  // this process's environment.
  std::map<std::string, std::optional<std::string>> environment;
  // A pipe that this process holds open until CloseInput (end of file then
  // tells the helper to stop); else standard input is empty.
  bool input_pipe = false;
  // Standard output to a pipe read with ReadOutputLine; else to output_file.
  bool output_pipe = false;
  std::filesystem::path output_file;  // empty: this process's own
  std::filesystem::path error_file;   // empty: this process's own
};

class HelperProcess {
 public:
  // arguments: the program (a path, or a name looked up in PATH), then its
  // arguments, each in UTF-8 and each reaching the helper whole. Throws
  // std::runtime_error when the program cannot be started.
  HelperProcess(const std::vector<std::string>& arguments, const HelperOptions& options = {});
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;
  // Kills the helper if it still runs.
  ~HelperProcess();

  // One line of standard output without its line end, waiting no longer
  // than within; what came so far when the time is up or the output ends.
  std::string ReadOutputLine(std::chrono::milliseconds within);
  void CloseInput();

  // Asks the helper to stop as a user would: SIGTERM; on Windows Ctrl+Break
  // to its own process group (the console shared with this process).
  void Terminate();
  // The exit status once the helper has ended, waiting no longer than
  // within; nothing while it still runs. A POSIX helper ended by a signal
  // gives 128 + the signal's number.
  std::optional<int> Wait(std::chrono::milliseconds within);
  // Ends the helper at once and waits for its end.
  void Kill();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vormeta::testing
