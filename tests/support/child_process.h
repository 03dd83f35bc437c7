#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "helper_process.h"
#include "test_system.h"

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

  // Asks the child to stop as a user or a service manager would (SIGTERM;
  // Ctrl+Break on Windows).
  void Terminate();
  // Waits for the end, at most within; a child still running then is killed.
  ChildOutcome Wait(std::chrono::milliseconds within);

 private:
  TemporaryFolder dir_{"vormeta-child"};
  std::unique_ptr<HelperProcess> process_;
};

}  // namespace vormeta::testing
