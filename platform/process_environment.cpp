#include "process_environment.h"

#ifdef _WIN32
#include "windows_api.h"
#include <shellapi.h>

#include <cstdlib>

#include "text_codec.h"
#else
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#endif

namespace vormeta::process {

#ifdef _WIN32
std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) {
    arguments.push_back(text::Utf16ToUtf8(reinterpret_cast<const char16_t*>(wide[i])));
  }
  LocalFree(wide);
  return arguments;
}

std::optional<std::string> EnvironmentVariable(const char* name) {
  const std::u16string wide_name = text::Utf8ToUtf16(name);
  const auto* key = reinterpret_cast<LPCWSTR>(wide_name.c_str());
  // The value may change between the two calls: a few tries, each with the size last asked for.
  std::u16string value(128, u'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(key, reinterpret_cast<LPWSTR>(value.data()),
                                                 static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return text::Utf16ToUtf8(value);
    }
    value.assign(length, u'\0');
  }
  return std::nullopt;
}

std::optional<std::string> TakeEnvironmentVariable(const char* name) {
  auto value = EnvironmentVariable(name);
  if (value) {
    const std::u16string wide_name = text::Utf8ToUtf16(name);
    SetEnvironmentVariableW(reinterpret_cast<LPCWSTR>(wide_name.c_str()), nullptr);
    _wputenv_s(reinterpret_cast<const wchar_t*>(wide_name.c_str()), L"");
  }
  return value;
}

void KeepMemoryPrivate() {}

void KeepFileSizeLimitsAsWriteFailures() {}

void EndAtOnce(int status) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  // TerminateProcess of this process does not return when it succeeds.
  std::_Exit(status);
}
#else
std::vector<std::string> Utf8Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

std::optional<std::string> EnvironmentVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> TakeEnvironmentVariable(const char* name) {
  char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string taken(value);
  // The text stays in memory after unsetenv (and in /proc/PID/environ, for
  // the environment the program started with): overwritten first.
  volatile char* bytes = value;
  for (std::size_t i = 0, n = taken.size(); i < n; ++i) bytes[i] = '\0';
  unsetenv(name);
  return taken;
}

void KeepMemoryPrivate() {
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
#ifdef __linux__
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

void KeepFileSizeLimitsAsWriteFailures() { std::signal(SIGXFSZ, SIG_IGN); }

void EndAtOnce(int status) { std::_Exit(status); }
#endif

}  // namespace vormeta::process
