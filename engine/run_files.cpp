#include "run_files.h"

#include <optional>

#include "process_environment.h"
#include "user_folder.h"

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

std::optional<std::string> NamedHome() {
  const auto home = process::EnvironmentVariable("VORMETA_HOME");
  if (!home || home->empty()) return std::nullopt;
  return WithoutTrailingSeparators(*home);
}

}  // namespace

std::string InstallDir() {
  if (const auto home = NamedHome()) return *home;
#ifndef _WIN32
  if (const auto own = user_folder::DataFolder("vormeta")) return *own;
#endif
  return kFixedInstallDir;
}

std::string PrepareInstallDir() {
  const std::string dir = InstallDir();
#ifndef _WIN32
  if (NamedHome() || dir == kFixedInstallDir) return dir;
  user_folder::MakePrivateFolder(dir);
  user_folder::MakePrivateFolder(JoinPath(dir, "scripts"));
  for (const char* shared : {"dicionario.txt", "Atualiza_Tabelas.bat"}) {
    user_folder::LinkWhenMissing(JoinPath(dir, shared), JoinPath(kFixedInstallDir, shared));
  }
#endif
  return dir;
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
