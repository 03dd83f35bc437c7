#include "batch_runner.h"

#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <string_view>

#include "failure.h"

#ifdef _WIN32
#define NOMINMAX
#include <windows.h>

#include "text_codec.h"
#endif

namespace vormeta::update {

namespace {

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

// Double quotes around it, inner quotes doubled, and every % broken by an
// empty substring of %cd% so that no variable name can form around it.
std::string QuotedForCommandProcessor(const std::string& value) {
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"') {
      quoted += "\"\"";
    } else if (c == '%') {
      quoted += "%%cd:~,%";
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

#ifdef _WIN32
void RunAndWait(const std::string& batch_file, const std::vector<std::string>& arguments) {
  std::wstring line = reinterpret_cast<const wchar_t*>(
      text::Utf8ToUtf16(CommandProcessorLine(batch_file, arguments)).c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr, nullptr, &startup,
                      &process)) {
    FailToStart(batch_file, "o processador de comandos não pôde ser executado");
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}
#else
void RunAndWait(const std::string& batch_file, const std::vector<std::string>& arguments) {
  QStringList shell_arguments{QString::fromStdString(batch_file)};
  for (const std::string& value : arguments) shell_arguments << QString::fromStdString(value);
  QProcess process;
  process.setProcessChannelMode(QProcess::ForwardedChannels);
  // A batch that asks for input must not wait on a pipe nobody writes to.
  process.setStandardInputFile(QProcess::nullDevice());
  process.start(QStringLiteral("/bin/sh"), shell_arguments);
  if (!process.waitForStarted(-1)) FailToStart(batch_file, process.errorString().toStdString());
  process.waitForFinished(-1);
}
#endif

}  // namespace

void RunBatchAndWait(const std::string& batch_file, const std::vector<std::string>& arguments) {
  const QFileInfo file(QString::fromStdString(batch_file));
  if (!file.isFile()) FailToStart(batch_file, "arquivo não encontrado");
  if (!file.isReadable()) FailToStart(batch_file, "arquivo sem permissão de leitura");
  RunAndWait(batch_file, arguments);
}

std::string CommandProcessorLine(const std::string& batch_file, const std::vector<std::string>& arguments) {
  std::string line = "cmd.exe /e:ON /v:OFF /d /c \"\"" + batch_file + "\"";
  for (const std::string& value : arguments) {
    if (value.find_first_of("\r\n") != std::string::npos) {
      throw Failure(failure_number::kInvalidArgument,
                    "Um valor passado ao arquivo de lote " + batch_file + " contém uma quebra de linha.");
    }
    line += ' ';
    line += GoesUnquoted(value) ? value : QuotedForCommandProcessor(value);
  }
  return line + "\"";
}

}  // namespace vormeta::update
