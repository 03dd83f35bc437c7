#include "child_process.h"

#include <fstream>
#include <sstream>

namespace vormeta::testing {
namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& arguments,
                           const std::map<std::string, std::optional<std::string>>& environment) {
  HelperOptions options;
  options.environment = environment;
  options.output_file = dir_.Path() / "out";
  options.error_file = dir_.Path() / "err";
  process_ = std::make_unique<HelperProcess>(arguments, options);
}

// The helper goes before its folder, which may hold its open files.
ChildProcess::~ChildProcess() { process_.reset(); }

void ChildProcess::Terminate() { process_->Terminate(); }

ChildOutcome ChildProcess::Wait(std::chrono::milliseconds within) {
  ChildOutcome outcome;
  if (const auto status = process_->Wait(within)) {
    outcome.exit_code = *status;
  } else {
    process_->Kill();
  }
  outcome.out = ReadFile(dir_.Path() / "out");
  outcome.err = ReadFile(dir_.Path() / "err");
  return outcome;
}

}  // namespace vormeta::testing
