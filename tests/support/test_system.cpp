#include "test_system.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include "windows_api.h"
#include <fcntl.h>
#include <io.h>
#include <psapi.h>
#include <stdlib.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace vormeta::testing {

namespace fs = std::filesystem;

fs::path PathFromUtf8(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string Utf8Path(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

TemporaryFolder::TemporaryFolder(const std::string& prefix) {
  std::random_device device;
  std::mt19937_64 random(device() ^ static_cast<std::uint64_t>(
                                        std::chrono::steady_clock::now().time_since_epoch().count()));
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[9];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random() & 0xFFFFFFFFu));
    const fs::path candidate = base / PathFromUtf8(prefix + "-" + suffix);
    std::error_code error;
    if (fs::create_directory(candidate, error)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder in " + Utf8Path(base));
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

#ifdef _WIN32
namespace {

std::wstring Wide(const std::string& utf8) { return PathFromUtf8(utf8).wstring(); }

}  // namespace

std::optional<std::string> GetEnvironment(const std::string& name) {
  const std::wstring key = Wide(name);
  std::wstring value(256, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return Utf8Path(fs::path(value));
    }
    value.assign(length, L'\0');
  }
  return std::nullopt;
}

void SetEnvironment(const std::string& name, const std::optional<std::string>& value) {
  // _wputenv changes the C runtime's copy (getenv) and the system's
  // (GetEnvironmentVariableW, child processes); "NAME=" removes it.
  const std::wstring assignment = Wide(name + "=" + value.value_or(""));
  if (_wputenv(assignment.c_str()) != 0) throw std::runtime_error("cannot set " + name);
}

RedirectedOutput::RedirectedOutput(int descriptor, const fs::path& file) : descriptor_(descriptor) {
  saved_ = _dup(descriptor);
  const int opened = _wopen(file.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
  const bool redirected = saved_ >= 0 && opened >= 0 && _dup2(opened, descriptor) == 0;
  if (opened >= 0) _close(opened);
  if (!redirected) throw std::runtime_error("cannot redirect descriptor " + std::to_string(descriptor));
}

void RedirectedOutput::Restore() {
  if (saved_ < 0) return;
  _dup2(saved_, descriptor_);
  _close(saved_);
  saved_ = -1;
}

double ProcessCpuSeconds() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  const auto seconds = [](const FILETIME& t) {
    return static_cast<double>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
  };
  return seconds(kernel) + seconds(user);
}

long PeakMemoryKiB() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return static_cast<long>(counters.PeakWorkingSetSize / 1024);
}
#else
std::optional<std::string> GetEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void SetEnvironment(const std::string& name, const std::optional<std::string>& value) {
  const int rc = value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
  if (rc != 0) throw std::runtime_error("cannot set " + name);
}

RedirectedOutput::RedirectedOutput(int descriptor, const fs::path& file) : descriptor_(descriptor) {
  saved_ = dup(descriptor);
  const int opened = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const bool redirected = saved_ >= 0 && opened >= 0 && dup2(opened, descriptor) >= 0;
  if (opened >= 0) close(opened);
  if (!redirected) throw std::runtime_error("cannot redirect descriptor " + std::to_string(descriptor));
}

void RedirectedOutput::Restore() {
  if (saved_ < 0) return;
  dup2(saved_, descriptor_);
  close(saved_);
  saved_ = -1;
}

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long PeakMemoryKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}
#endif

ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), previous_(GetEnvironment(name_)) {
  SetEnvironment(name_, value);
}

ScopedEnvironment::~ScopedEnvironment() {
  try {
    SetEnvironment(name_, previous_);
  } catch (const std::runtime_error&) {
    // Nothing better to do at the end of a scope.
  }
}

}  // namespace vormeta::testing
