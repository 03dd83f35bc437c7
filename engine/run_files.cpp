#include "run_files.h"

#include "process_environment.h"

namespace vormeta {
namespace {

#ifdef _WIN32
constexpr const char* kFixedInstallDir = "c:\\arquivos de programas\\vormeta\\";
constexpr char kSeparator = '\\';
#else
constexpr const char* kFixedInstallDir = "/opt/vormeta/";
constexpr char kSeparator = '/';
#endif

bool IsSeparator(char c) { return c == kSeparator || c == '/'; }

// The folder without the separators it ends in, but for a root, which is one.
std::string WithoutTrailingSeparators(const std::string& folder) {
  std::size_t end = folder.size();
  while (end > 1 && IsSeparator(folder[end - 1])) --end;
  return folder.substr(0, end);
}

}  // namespace

std::string InstallDir() {
  const auto home = process::EnvironmentVariable("VORMETA_HOME");
  return home && !home->empty() ? WithoutTrailingSeparators(*home) : kFixedInstallDir;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  const std::string trimmed = WithoutTrailingSeparators(folder);
  return !trimmed.empty() && IsSeparator(trimmed.back()) ? trimmed + name : trimmed + kSeparator + name;
}

RunFiles RunFiles::In(const std::string& folder, const std::string& dictionary) {
  return {dictionary,
          folder,
          JoinPath(JoinPath(folder, "scripts"), "script_atualiza.sql"),
          JoinPath(folder, "log_dicionario.txt"),
          JoinPath(folder, "analise_riscos.txt"),
          {}};
}

RunFiles InstallFiles(const std::string& install_dir) {
  return RunFiles::In(install_dir, JoinPath(install_dir, "dicionario.txt"));
}

}  // namespace vormeta
