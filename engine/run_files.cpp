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

bool EndsInSeparator(const std::string& folder) {
  return !folder.empty() && (folder.back() == kSeparator || folder.back() == '/');
}

}  // namespace

std::string InstallDir() {
  const auto home = process::EnvironmentVariable("VORMETA_HOME");
  return home && !home->empty() ? *home : kFixedInstallDir;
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
