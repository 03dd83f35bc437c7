#include "batch_runner.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "failure.h"
#include "path_safety.h"
#include "text_file.h"

#ifdef _WIN32
#include "windows_api.h"

#include "text_codec.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

extern char** environ;
#endif

namespace vormeta::update {

namespace {

// How often a watched batch is looked at: its output, its end, a stop.
constexpr int kPollMilliseconds = 100;

[[noreturn]] void FailToStart(const std::string& batch_file, const std::string& reason) {
  throw Failure(failure_number::kFileNotFound,
                "Não foi possível iniciar o arquivo de lote " + batch_file + ": " + reason);
}

bool GoesUnquoted(const std::string& value) {
  constexpr std::string_view kPlainPunctuation = "#$*+-./:?@\\_";
  if (value.empty()) return false;
  for (unsigned char c : value) {
    const bool letter_or_digit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letter_or_digit && kPlainPunctuation.find(static_cast<char>(c)) == std::string_view::npos) return false;
  }
  return true;
}

// Double quotes around it, every % broken by an empty substring of %cd% so
// that no variable name can form around it, and backslashes that end it
// doubled: a program that the batch hands the value on to reads "\\" before
// the closing quote as one backslash, as the C runtime does.
std::string QuotedForCommandProcessor(const std::string& value) {
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '%') {
      quoted += "%%cd:~,%";
    } else {
      quoted += c;
    }
  }
  const auto last_other = quoted.find_last_not_of('\\');
  quoted.append(quoted.size() - 1 - last_other, '\\');
  return quoted + "\"";
}

#ifdef _WIN32
int RunAndWait(const std::string& batch_file, const std::vector<std::string>& arguments, const BatchWatch& watch) {
  std::string narrow = CommandProcessorLine(batch_file, arguments);
  std::u16string line = text::Utf8ToUtf16(narrow);
  // The line may hold the password: no copy outlives the start.
  WipeText(narrow);
  struct WipeLine {
    std::u16string& text;
    ~WipeLine() {
      volatile char16_t* units = text.data();
      for (std::size_t i = 0; i < text.size(); ++i) units[i] = u'\0';
    }
  } wipe_line{line};
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION process{};
  // A batch that may be stopped starts suspended, to be in its job before it starts anything.
  const DWORD suspended = watch.stop ? CREATE_SUSPENDED : 0;
  if (!CreateProcessW(nullptr, reinterpret_cast<LPWSTR>(line.data()), nullptr, nullptr, FALSE,
                      CREATE_NEW_CONSOLE | suspended, nullptr, nullptr, &startup, &process)) {
    FailToStart(batch_file, "o processador de comandos não pôde ser executado (erro " +
                                std::to_string(GetLastError()) + ")");
  }
  HANDLE job = nullptr;
  if (watch.stop) {
    job = CreateJobObjectW(nullptr, nullptr);
    if (job != nullptr && !AssignProcessToJobObject(job, process.hProcess)) {
      CloseHandle(job);
      job = nullptr;
    }
    ResumeThread(process.hThread);
  }
  if (!watch.stop) {
    WaitForSingleObject(process.hProcess, INFINITE);
  } else {
    bool stopped = false;
    while (WaitForSingleObject(process.hProcess, kPollMilliseconds) == WAIT_TIMEOUT) {
      if (stopped || !watch.stop->Requested()) continue;
      // The command processor and whatever it started (sqlcmd, osql).
      if (job != nullptr) {
        TerminateJobObject(job, 1);
      } else {
        TerminateProcess(process.hProcess, 1);
      }
      stopped = true;
    }
  }
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  if (job != nullptr) CloseHandle(job);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
#else
// The batch's standard output, read for its progress lines; the rest is
// passed on to the program's own output, as when the batch wrote there.
class OutputFollower {
 public:
  explicit OutputFollower(std::function<void(std::int64_t)> on_statements) : on_statements_(std::move(on_statements)) {}

  void Take(std::string_view bytes) {
    pending_.append(bytes);
    std::size_t start = 0;
    for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
      Line(std::string_view(pending_).substr(start, end + 1 - start));
    }
    pending_.erase(0, start);
  }
  void End() {
    if (!pending_.empty()) Line(pending_);
    pending_.clear();
  }

 private:
  void Line(std::string_view line) {
    if (const auto executed = StatementsExecuted(line)) {
      on_statements_(*executed);
    } else {
      PassOn(line);
    }
  }

  // A closed reader of the program's output must not end the program with
  // SIGPIPE: the signal is held back on this thread while writing, and any
  // it raised is taken before it is let through again.
  static void PassOn(std::string_view text) {
    sigset_t pipe_signal, previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    bool broken = false;
    while (!text.empty()) {
      const ssize_t written = write(STDOUT_FILENO, text.data(), text.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        broken = errno == EPIPE;
        break;
      }
      text.remove_prefix(static_cast<std::size_t>(written));
    }
    if (broken) {
      const timespec now{};
      while (sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }

  std::function<void(std::int64_t)> on_statements_;
  std::string pending_;
};

// Waits for the batch's end, reading its output when it is piped here and
// ending its process group once a stop is requested: TERM, then KILL for
// what lingers.
int Follow(const std::string& batch_file, pid_t pid, int output, const BatchWatch& watch) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kKillAfter = std::chrono::seconds(3);
  OutputFollower follower(watch.on_statements);
  std::optional<Clock::time_point> terminated;
  bool killed = false;
  char buffer[4096];
  const auto read_available = [&] {
    for (;;) {
      const ssize_t got = read(output, buffer, sizeof buffer);
      if (got > 0) {
        follower.Take(std::string_view(buffer, static_cast<std::size_t>(got)));
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      // End of the output, nothing more for now, or a failure: the batch's end decides.
      if (got == 0 || errno != EAGAIN) {
        close(output);
        output = -1;
      }
      return;
    }
  };
  for (;;) {
    int status = 0;
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended < 0 && errno != EINTR) FailToStart(batch_file, std::strerror(errno));
    if (ended == pid) {
      // What it wrote last; a child it left behind holding the pipe is not waited for.
      if (output >= 0) read_available();
      if (output >= 0) close(output);
      follower.End();
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (watch.stop && watch.stop->Requested()) {
      if (!terminated) {
        kill(-pid, SIGTERM);
        terminated = Clock::now();
      } else if (!killed && Clock::now() - *terminated > kKillAfter) {
        kill(-pid, SIGKILL);
        killed = true;
      }
    }
    pollfd ready{output, POLLIN, 0};
    if (poll(&ready, output >= 0 ? 1 : 0, kPollMilliseconds) > 0) read_available();
  }
}

// settings: "NAME=value" texts, each ended by a NUL, given to the batch in
// place of the variables of those names in this program's environment.
int RunAndWait(const std::string& batch_file, const std::vector<std::string>& arguments, const BatchWatch& watch,
               const Secret& settings = Secret()) {
  std::vector<char*> environment;
  std::vector<std::string_view> names;
  for (std::size_t start = 0; start < settings.View().size();) {
    const std::string_view setting(settings.View().data() + start);
    environment.push_back(const_cast<char*>(setting.data()));
    names.push_back(setting.substr(0, setting.find('=') + 1));
    start += setting.size() + 1;
  }
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view text(*variable);
    if (std::none_of(names.begin(), names.end(), [&](std::string_view name) { return text.starts_with(name); })) {
      environment.push_back(*variable);
    }
  }
  environment.push_back(nullptr);
  std::vector<std::string> argv = {"/bin/sh", batch_file};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> pointers;
  for (auto& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  int output[2] = {-1, -1};
  const bool followed = static_cast<bool>(watch.on_statements);
  if (followed && pipe2(output, O_CLOEXEC) != 0) FailToStart(batch_file, std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A batch that asks for input must not wait on a terminal nobody watches.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (followed) posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  // A group of its own, so that a stop reaches everything the batch started.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (watch.stop) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, pointers[0], &actions, &attributes, pointers.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (followed) {
    close(output[1]);
    if (rc != 0) close(output[0]);
  }
  if (rc != 0) FailToStart(batch_file, std::strerror(rc));
  if (followed || watch.stop) {
    if (followed) fcntl(output[0], F_SETFL, fcntl(output[0], F_GETFL) | O_NONBLOCK);
    return Follow(batch_file, pid, output[0], watch);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) FailToStart(batch_file, std::strerror(errno));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
#endif

// The number after a prefix at pos, or -1.
int NumberAt(std::string_view text, std::size_t pos) {
  int value = -1;
  std::from_chars(text.data() + std::min(pos, text.size()), text.data() + text.size(), value);
  return value;
}

void RequireBatchFile(const std::string& batch_file) {
  std::error_code error;
  const auto status = std::filesystem::status(text::FileSystemPath(batch_file), error);
  if (!std::filesystem::is_regular_file(status)) FailToStart(batch_file, "arquivo não encontrado");
}

}  // namespace

int RunBatchAndWait(const std::string& batch_file, const std::vector<std::string>& arguments) {
  return RunBatchAndWait(batch_file, arguments, BatchWatch{});
}

int RunBatchAndWait(const std::string& batch_file, const std::vector<std::string>& arguments, const BatchWatch& watch) {
  RequireBatchFile(batch_file);
  return RunAndWait(batch_file, arguments, watch);
}

std::optional<std::int64_t> StatementsExecuted(std::string_view line) {
  constexpr std::string_view kMark = "Instruções executadas: ";
  if (!line.starts_with(kMark)) return std::nullopt;
  line.remove_prefix(kMark.size());
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  std::int64_t executed = 0;
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), executed);
  if (error != std::errc() || end != line.data() + line.size() || executed < 0) return std::nullopt;
  return executed;
}

int RunUpdateBatch(const std::string& batch_file, const std::string& server, const std::string& database,
                   const Secret& password, const std::string& install_dir, const BatchWatch& watch) {
  RequireBatchFile(batch_file);
#ifdef _WIN32
  (void)install_dir;
  std::vector<std::string> arguments = {server, database, std::string(password.View())};
  struct Wipe {
    std::string& text;
    ~Wipe() { WipeText(text); }
  } wipe{arguments[2]};
  return RunAndWait(batch_file, arguments, watch);
#else
  const std::string others = path_safety::ChangeableByOthers(batch_file);
  if (!others.empty()) {
    throw Failure(failure_number::kFileAccess, "O arquivo de lote " + batch_file +
                                                   " não foi executado: ele receberia a senha do sa, e outros "
                                                   "usuários podem alterar " + others + ".");
  }
  Secret settings;
  settings.Append("VORMETA_PASSWORD=");
  settings.Append(password.View());
  settings.Append(std::string_view("\0", 1));
  if (!install_dir.empty()) {
    settings.Append("VORMETA_HOME=");
    settings.Append(install_dir);
    settings.Append(std::string_view("\0", 1));
  }
  return RunAndWait(batch_file, {server, database, ""}, watch, settings);
#endif
}

std::string CommandProcessorLine(const std::string& batch_file, const std::vector<std::string>& arguments) {
  std::string line = "cmd.exe /e:ON /v:OFF /d /c \"\"" + batch_file + "\"";
  for (const std::string& value : arguments) {
    if (value.find_first_of("\r\n") != std::string::npos) {
      throw Failure(failure_number::kInvalidArgument,
                    "Um valor passado ao arquivo de lote " + batch_file + " contém uma quebra de linha.");
    }
    if (value.find('"') != std::string::npos) {
      throw Failure(failure_number::kInvalidArgument,
                    "Um valor passado ao arquivo de lote " + batch_file +
                        " contém aspas (\"), que o processador de comandos não consegue transmitir intactas.");
    }
    line += ' ';
    line += GoesUnquoted(value) ? value : QuotedForCommandProcessor(value);
  }
  return line + "\"";
}

int CountServerErrors(std::string_view result_text) {
  int errors = 0;
  for (std::size_t start = 0; start < result_text.size();) {
    std::size_t end = result_text.find('\n', start);
    if (end == std::string_view::npos) end = result_text.size();
    const std::string_view line = result_text.substr(start, end - start);
    start = end + 1;
    if (!line.starts_with("Msg ")) continue;
    for (std::string_view level_mark : {", Level ", " (severity "}) {
      const auto at = line.find(level_mark);
      if (at != std::string_view::npos && NumberAt(line, at + level_mark.size()) >= 11) {
        ++errors;
        break;
      }
    }
  }
  return errors;
}

}  // namespace vormeta::update
