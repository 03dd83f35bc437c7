#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A program started by a test: its standard input empty, its output kept,
// this process's environment with some variables changed.
namespace vormeta::testing {

struct ChildOutcome {
  int exit_code = -1;  // -1 when it did not end by itself in time (it is killed)
  std::string out;
  std::string err;
};

class ChildProcess {
 public:
  // environment: variables to set (a value) or remove (nothing) for the child.
  ChildProcess(const std::vector<std::string>& arguments,
               const std::map<std::string, std::optional<std::string>>& environment = {});
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills the child if it still runs.
  ~ChildProcess();

  // Asks the child to stop as a user or a service manager would (SIGTERM).
  void Terminate();
  // Waits for the end, at most within; a child still running then is killed.
  ChildOutcome Wait(std::chrono::milliseconds within);

 private:
  std::string dir_;
  int pid_ = -1;
};

}  // namespace vormeta::testing
