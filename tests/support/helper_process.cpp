#include "helper_process.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "test_system.h"

#ifdef _WIN32
#include "windows_api.h"

#include <cwctype>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;
#endif

namespace vormeta::testing {

using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(10);
constexpr int kLongestLine = 4096;

}  // namespace

#ifdef _WIN32
namespace {

std::wstring Wide(const std::string& utf8) { return PathFromUtf8(utf8).wstring(); }

// One argument as the C runtime and CommandLineToArgvW split a command line:
// quoted when it holds a blank or a quote, backslashes doubled before a quote.
std::wstring QuotedArgument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  for (auto it = argument.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != argument.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == argument.end()) {
      quoted.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    quoted.push_back(*it);
  }
  return quoted + L"\"";
}

std::wstring Upper(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towupper(c); });
  return text;
}

// This process's environment with the changes, sorted by name as Windows
// keeps it, in the form CreateProcessW takes: NAME=VALUE\0 ... \0.
std::wstring EnvironmentBlock(const std::map<std::string, std::optional<std::string>>& changes) {
  std::map<std::wstring, std::wstring> variables;  // by upper-case name
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
      const std::wstring variable = entry;
      // Entries such as "=C:=C:\x" name a drive's folder: their name starts with '='.
      const auto equals = variable.find(L'=', 1);
      variables[Upper(variable.substr(0, equals))] = variable;
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : changes) {
    const std::wstring key = Upper(Wide(name));
    if (value) {
      variables[key] = Wide(name + "=" + *value);
    } else {
      variables.erase(key);
    }
  }
  std::wstring result;
  for (const auto& [key, variable] : variables) {
    result += variable;
    result.push_back(L'\0');
  }
  result.push_back(L'\0');
  return result;
}

HANDLE Inheritable(HANDLE handle) {
  HANDLE copy = nullptr;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

HANDLE OpenForChild(const std::wstring& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE file = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

// A pipe whose child end alone is inherited.
void MakePipe(HANDLE& read_end, HANDLE& write_end, bool child_reads) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) throw std::runtime_error("cannot make a pipe");
  SetHandleInformation(child_reads ? write_end : read_end, HANDLE_FLAG_INHERIT, 0);
}

void CloseIfOpen(HANDLE& handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  handle = nullptr;
}

}  // namespace

struct HelperProcess::State {
  HANDLE process = nullptr;
  DWORD id = 0;
  HANDLE input = nullptr;   // this process's end
  HANDLE output = nullptr;  // this process's end
  bool ended = false;
};

HelperProcess::HelperProcess(const std::vector<std::string>& arguments, const HelperOptions& options)
    : state_(std::make_unique<State>()) {
  if (arguments.empty()) throw std::runtime_error("no program to start");
  // The child's ends: standard input, output and error.
  HANDLE child[3] = {nullptr, nullptr, nullptr};
  const auto close_child_ends = [&child] {
    for (HANDLE& h : child) CloseIfOpen(h);
  };
  try {
    if (options.input_pipe) {
      MakePipe(child[0], state_->input, true);
    } else {
      child[0] = OpenForChild(L"NUL", GENERIC_READ, OPEN_EXISTING);
    }
    if (options.output_pipe) {
      MakePipe(state_->output, child[1], false);
    } else if (!options.output_file.empty()) {
      child[1] = OpenForChild(options.output_file.wstring(), GENERIC_WRITE, CREATE_ALWAYS);
    } else {
      child[1] = Inheritable(GetStdHandle(STD_OUTPUT_HANDLE));
    }
    child[2] = options.error_file.empty() ? Inheritable(GetStdHandle(STD_ERROR_HANDLE))
                                          : OpenForChild(options.error_file.wstring(), GENERIC_WRITE, CREATE_ALWAYS);
    for (HANDLE& h : child) {
      if (h == nullptr) h = OpenForChild(L"NUL", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
    }
  } catch (...) {
    close_child_ends();
    throw;
  }

  // Only these three handles go to the child, so that one helper's pipe never
  // stays open in another.
  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<char> list_memory(list_size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
  const bool listed = InitializeProcThreadAttributeList(list, 1, 0, &list_size) &&
                      UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, child, sizeof child,
                                                nullptr, nullptr);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = child[0];
  startup.StartupInfo.hStdOutput = child[1];
  startup.StartupInfo.hStdError = child[2];
  startup.lpAttributeList = listed ? list : nullptr;

  std::wstring command_line;
  for (const std::string& argument : arguments) {
    if (!command_line.empty()) command_line += L' ';
    command_line += QuotedArgument(Wide(argument));
  }
  std::wstring environment = EnvironmentBlock(options.environment);
  PROCESS_INFORMATION process{};
  // Its own process group: Ctrl+Break can then reach it alone.
  const DWORD flags =
      CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0);
  const BOOL started = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, flags,
                                      environment.data(), nullptr, &startup.StartupInfo, &process);
  const DWORD error = GetLastError();
  if (listed) DeleteProcThreadAttributeList(list);
  close_child_ends();
  if (!started) {
    CloseIfOpen(state_->input);
    CloseIfOpen(state_->output);
    throw std::runtime_error("cannot start " + arguments.front() + " (error " + std::to_string(error) + ")");
  }
  CloseHandle(process.hThread);
  state_->process = process.hProcess;
  state_->id = process.dwProcessId;
}

HelperProcess::~HelperProcess() {
  CloseInput();
  if (!state_->ended) Kill();
  CloseIfOpen(state_->output);
  CloseIfOpen(state_->process);
}

std::string HelperProcess::ReadOutputLine(std::chrono::milliseconds within) {
  std::string line;
  const auto deadline = Clock::now() + within;
  while (state_->output != nullptr && line.size() < kLongestLine && Clock::now() < deadline) {
    DWORD available = 0;
    if (!PeekNamedPipe(state_->output, nullptr, 0, nullptr, &available, nullptr)) break;  // the helper closed it
    if (available == 0) {
      std::this_thread::sleep_for(kPollInterval);
      continue;
    }
    char c = 0;
    DWORD got = 0;
    if (!ReadFile(state_->output, &c, 1, &got, nullptr) || got == 0) break;
    if (c == '\n') break;
    line += c;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void HelperProcess::CloseInput() { CloseIfOpen(state_->input); }

void HelperProcess::Terminate() {
  if (!state_->ended) GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, state_->id);
}

std::optional<int> HelperProcess::Wait(std::chrono::milliseconds within) {
  if (!state_->ended && WaitForSingleObject(state_->process, static_cast<DWORD>(within.count())) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  state_->ended = true;
  DWORD status = 0;
  GetExitCodeProcess(state_->process, &status);
  return static_cast<int>(status);
}

void HelperProcess::Kill() {
  if (state_->ended) return;
  TerminateProcess(state_->process, 1);
  WaitForSingleObject(state_->process, 5000);
  state_->ended = true;
}
#else
namespace {

std::vector<std::string> ChildEnvironment(const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    if (!changes.contains(variable.substr(0, variable.find('=')))) variables.push_back(variable);
  }
  for (const auto& [name, value] : changes) {
    if (value) variables.push_back(name + "=" + *value);
  }
  return variables;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

void CloseIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

struct HelperProcess::State {
  pid_t pid = -1;
  int input = -1;   // this process's end
  int output = -1;  // this process's end
  bool ended = false;
  int status = 0;
};

HelperProcess::HelperProcess(const std::vector<std::string>& arguments, const HelperOptions& options)
    : state_(std::make_unique<State>()) {
  if (arguments.empty()) throw std::runtime_error("no program to start");
  // Close-on-exec keeps one helper's pipe ends out of another helper, so
  // that each sees its own end of file.
  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  if ((options.input_pipe && pipe2(in_pipe, O_CLOEXEC) != 0) ||
      (options.output_pipe && pipe2(out_pipe, O_CLOEXEC) != 0)) {
    for (int fd : {in_pipe[0], in_pipe[1]}) {
      if (fd >= 0) close(fd);
    }
    throw std::runtime_error("cannot make a pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.input_pipe) {
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (options.output_pipe) {
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  } else if (!options.output_file.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.output_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  if (!options.error_file.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.error_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  // The helper must see the signals a user sends, whatever this thread blocks.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv = arguments;
  std::vector<std::string> envp = ChildEnvironment(options.environment);
  auto argv_pointers = Pointers(argv);
  auto envp_pointers = Pointers(envp);
  const int rc = posix_spawnp(&state_->pid, argv_pointers[0], &actions, &attributes, argv_pointers.data(),
                              envp_pointers.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  CloseIfOpen(in_pipe[0]);
  CloseIfOpen(out_pipe[1]);
  state_->input = in_pipe[1];
  state_->output = out_pipe[0];
  if (rc != 0) {
    state_->pid = -1;
    state_->ended = true;
    CloseIfOpen(state_->input);
    CloseIfOpen(state_->output);
    throw std::runtime_error("cannot start " + arguments.front() + ": " + std::strerror(rc));
  }
}

HelperProcess::~HelperProcess() {
  CloseInput();
  if (!state_->ended) Kill();
  CloseIfOpen(state_->output);
}

std::string HelperProcess::ReadOutputLine(std::chrono::milliseconds within) {
  std::string line;
  const auto deadline = Clock::now() + within;
  for (int i = 0; state_->output >= 0 && i < kLongestLine && Clock::now() < deadline; ++i) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{state_->output, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(std::max<long long>(left, 1)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char c = 0;
    const ssize_t n = read(state_->output, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  return line;
}

void HelperProcess::CloseInput() { CloseIfOpen(state_->input); }

void HelperProcess::Terminate() {
  if (!state_->ended) kill(state_->pid, SIGTERM);
}

std::optional<int> HelperProcess::Wait(std::chrono::milliseconds within) {
  const auto deadline = Clock::now() + within;
  while (!state_->ended) {
    int status = 0;
    const pid_t done = waitpid(state_->pid, &status, WNOHANG);
    if (done == state_->pid) {
      state_->ended = true;
      state_->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else if (done < 0 && errno != EINTR) {
      state_->ended = true;
      state_->status = -1;
    } else if (Clock::now() >= deadline) {
      return std::nullopt;
    } else {
      std::this_thread::sleep_for(kPollInterval);
    }
  }
  return state_->status;
}

void HelperProcess::Kill() {
  if (state_->ended) return;
  kill(state_->pid, SIGKILL);
  int status = 0;
  while (waitpid(state_->pid, &status, 0) < 0 && errno == EINTR) {
  }
  state_->ended = true;
  state_->status = 128 + SIGKILL;
}
#endif

}  // namespace vormeta::testing
