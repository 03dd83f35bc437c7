#pragma once

#include <filesystem>
#include <optional>
#include <string>

// What tests and benchmarks ask of the system, the same on POSIX systems and
// Windows: temporary folders, environment variables, the process's own use
// of time and memory. Paths and values are UTF-8.
namespace vormeta::testing {

// A path held in UTF-8, and back (a std::string path on Windows would be in
// the ANSI code page).
std::filesystem::path PathFromUtf8(const std::string& utf8);
std::string Utf8Path(const std::filesystem::path& path);

// A fresh folder in the system's temporary folder, named prefix-XXXXXXXX,
// removed with all it holds at the end.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const std::string& prefix = "vormeta");
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  ~TemporaryFolder();

  const std::filesystem::path& Path() const { return path_; }
  std::string Utf8() const { return Utf8Path(path_); }

 private:
  std::filesystem::path path_;
};

// This process's environment, as the C runtime and the system both see it.
std::optional<std::string> GetEnvironment(const std::string& name);
// Sets the variable, or removes it when value is nothing (on Windows an
// empty value removes it too: the system keeps no empty variables).
void SetEnvironment(const std::string& name, const std::optional<std::string>& value);

// Sets (or removes) a variable for the scope, then puts back what was there.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const std::optional<std::string>& value);
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment();

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Standard output or error (descriptor 1 or 2) going to a new file until
// Restore (or the end), then back where it went before. Flush first.
class RedirectedOutput {
 public:
  RedirectedOutput(int descriptor, const std::filesystem::path& file);
  RedirectedOutput(const RedirectedOutput&) = delete;
  RedirectedOutput& operator=(const RedirectedOutput&) = delete;
  ~RedirectedOutput() { Restore(); }
  void Restore();

 private:
  int descriptor_;
  int saved_ = -1;
};

// The processor time (user and system) this process has used so far.
double ProcessCpuSeconds();
// The most memory this process has held at once (resident set; on Windows
// the peak working set), in KiB.
long PeakMemoryKiB();

}  // namespace vormeta::testing
