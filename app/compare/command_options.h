#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wait_limits.h"

namespace vormeta::command {

// What vormeta-compare was asked to do.
struct Options {
  std::string server;
  std::vector<std::string> databases;  // as given, each once
  bool all_databases = false;          // the user databases the main window lists
  std::optional<std::string> output_dir;
  int jobs = 2;
  std::optional<std::string> report;             // the JSON report's file
  std::optional<std::string> export_dictionary;  // export instead of comparing
  bool analyse_data = false;
  bool quiet = false;
  WaitLimits limits;

  // One database into the installation folder, as the program has always run.
  bool SingleRun() const { return !output_dir && !all_databases && databases.size() == 1; }
};

enum class Request { kRun, kHelp, kVersion };

// Parses "--name value" and "--name=value"; nothing else is accepted. Fails
// (vormeta::Failure) with a message for the user, among others when more
// than one database is asked for without --output-dir.
Request ParseArguments(const std::vector<std::string>& argv, Options& options);

// The --help text.
extern const std::string_view kUsage;

}  // namespace vormeta::command
