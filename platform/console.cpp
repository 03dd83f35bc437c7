#include "console.h"

#include <iostream>
#include <mutex>

#ifdef _WIN32
#include "windows_api.h"

#include "text_codec.h"
#else
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <thread>
#endif

namespace vormeta::console {
namespace {

// A line read up to its LF, without the LF and a CR before it.
std::string WithoutLineEnd(std::string line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The read of ReadSecretLine in progress, for AbandonSecretLine.
std::mutex prompt_mutex;
bool prompting = false;

}  // namespace

#ifdef _WIN32
namespace {

// The live watcher's handler; the console's thread reaches it only under the lock.
std::mutex watcher_mutex;
const InterruptWatcher::Handler* live_handler = nullptr;

// When the console closes, or the session ends, the system ends the process
// as soon as the handler returns: the run gets this long to say in its log
// why it stopped (Windows allows about 5 s).
constexpr DWORD kGraceMilliseconds = 4000;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  const char* what = nullptr;
  bool ends_process = false;
  switch (event) {
    case CTRL_C_EVENT:
      what = "recebido Ctrl+C";
      break;
    case CTRL_BREAK_EVENT:
      what = "recebido Ctrl+Break";
      break;
    case CTRL_CLOSE_EVENT:
      what = "a janela do console foi fechada";
      ends_process = true;
      break;
    case CTRL_LOGOFF_EVENT:
      what = "a sessão do Windows está terminando";
      ends_process = true;
      break;
    case CTRL_SHUTDOWN_EVENT:
      what = "o Windows está sendo desligado";
      ends_process = true;
      break;
    default:
      return FALSE;
  }
  {
    const std::lock_guard lock(watcher_mutex);
    if (live_handler == nullptr) return FALSE;
    (*live_handler)(what);
  }
  if (ends_process) Sleep(kGraceMilliseconds);
  return TRUE;
}

UINT saved_output_code_page = 0;

// The console whose echo ReadSecretLine turned off, and its mode before.
HANDLE prompt_input = nullptr;
DWORD prompt_saved_mode = 0;

}  // namespace

struct InterruptWatcher::State {
  Handler handler;
};

InterruptWatcher::InterruptWatcher(Handler on_request) : state_(new State{std::move(on_request)}) {
  {
    const std::lock_guard lock(watcher_mutex);
    live_handler = &state_->handler;
  }
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

InterruptWatcher::~InterruptWatcher() {
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  {
    const std::lock_guard lock(watcher_mutex);
    live_handler = nullptr;
  }
  delete state_;
}

std::string ReadSecretLine(const std::string& prompt) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved_mode = 0;
  if (input == nullptr || input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &saved_mode)) {
    {
      const std::lock_guard lock(prompt_mutex);
      prompting = true;
    }
    std::string line;
    std::getline(std::cin, line);
    AbandonSecretLine();
    return WithoutLineEnd(line);
  }
  std::cerr << prompt << std::flush;
  {
    const std::lock_guard lock(prompt_mutex);
    SetConsoleMode(input, (saved_mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT |
                              ENABLE_PROCESSED_INPUT);
    prompt_input = input;
    prompt_saved_mode = saved_mode;
    prompting = true;
  }
  // Read as UTF-16: the console's code page could not hold every character.
  std::u16string line;
  wchar_t buffer[256];
  DWORD got = 0;
  while (line.find(u'\n') == std::u16string::npos && ReadConsoleW(input, buffer, 256, &got, nullptr) && got > 0) {
    line.append(reinterpret_cast<const char16_t*>(buffer), got);
  }
  AbandonSecretLine();
  return WithoutLineEnd(text::Utf16ToUtf8(line.substr(0, line.find(u'\n'))));
}

bool AbandonSecretLine() {
  const std::lock_guard lock(prompt_mutex);
  if (!prompting) return false;
  prompting = false;
  if (prompt_input != nullptr) {
    SetConsoleMode(prompt_input, prompt_saved_mode);
    std::cerr << '\n';
  }
  prompt_input = nullptr;
  return true;
}

void BeginUtf8Output() {
  const UINT current = GetConsoleOutputCP();
  if (current != 0 && current != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) saved_output_code_page = current;
}

void RestoreOutput() {
  if (saved_output_code_page != 0) SetConsoleOutputCP(saved_output_code_page);
  saved_output_code_page = 0;
}

bool ErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}
#else
struct InterruptWatcher::State {
  sigset_t signals;
  std::thread thread;
};

InterruptWatcher::InterruptWatcher(Handler on_request) : state_(new State) {
  sigemptyset(&state_->signals);
  sigaddset(&state_->signals, SIGINT);
  sigaddset(&state_->signals, SIGTERM);
  sigaddset(&state_->signals, SIGUSR1);  // the watcher's own end
  pthread_sigmask(SIG_BLOCK, &state_->signals, nullptr);
  state_->thread = std::thread([signals = state_->signals, on_request = std::move(on_request)] {
    for (;;) {
      int received = 0;
      if (sigwait(&signals, &received) != 0 || received == SIGUSR1) return;
      on_request(std::string("recebido o sinal ") + (received == SIGINT ? "SIGINT" : "SIGTERM"));
    }
  });
}

InterruptWatcher::~InterruptWatcher() {
  pthread_kill(state_->thread.native_handle(), SIGUSR1);
  state_->thread.join();
  delete state_;
}

namespace {
// The terminal settings before ReadSecretLine turned the echo off.
bool prompt_on_terminal = false;
termios prompt_saved_terminal{};
}  // namespace

std::string ReadSecretLine(const std::string& prompt) {
  const bool terminal = isatty(STDIN_FILENO) != 0;
  if (terminal) std::cerr << prompt << std::flush;
  {
    const std::lock_guard lock(prompt_mutex);
    prompt_on_terminal = terminal && tcgetattr(STDIN_FILENO, &prompt_saved_terminal) == 0;
    if (prompt_on_terminal) {
      termios quiet = prompt_saved_terminal;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    prompting = true;
  }
  std::string line;
  std::getline(std::cin, line);
  AbandonSecretLine();
  return WithoutLineEnd(line);
}

bool AbandonSecretLine() {
  const std::lock_guard lock(prompt_mutex);
  if (!prompting) return false;
  prompting = false;
  if (prompt_on_terminal) {
    tcsetattr(STDIN_FILENO, TCSANOW, &prompt_saved_terminal);
    std::cerr << '\n';
  }
  prompt_on_terminal = false;
  return true;
}

void BeginUtf8Output() {}
void RestoreOutput() {}

bool ErrorIsTerminal() { return isatty(STDERR_FILENO) != 0; }
#endif

}  // namespace vormeta::console
