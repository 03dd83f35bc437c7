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

bool EndsInSeparator(const std::string& folder) {
  return !folder.empty() && (folder.back() == kSeparator || folder.back() == '/');
}

std::optional<std::string> NamedHome() {
  auto home = process::EnvironmentVariable("VORMETA_HOME");
  if (home && home->empty()) home.reset();
  return home;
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
  return EndsInSeparator(folder) ? folder + name : folder + kSeparator + name;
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
