#include "user_folder.h"

#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "failure.h"
#include "path_safety.h"
#include "process_environment.h"

namespace vormeta::user_folder {

std::optional<std::string> DataFolder(const std::string& name) {
  // The rules ignore a relative XDG_DATA_HOME.
  const auto data_home = process::EnvironmentVariable("XDG_DATA_HOME");
  if (data_home && data_home->starts_with('/')) return *data_home + "/" + name;
  std::optional<std::string> home = process::EnvironmentVariable("HOME");
  if (!home || home->empty()) {
    std::vector<char> buffer(1 << 14);
    passwd user{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &user, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        user.pw_dir == nullptr || user.pw_dir[0] == '\0') {
      return std::nullopt;
    }
    home = user.pw_dir;
  }
  const bool separated = home->ends_with('/');
  return *home + (separated ? "" : "/") + ".local/share/" + name;
}

void MakePrivateFolder(const std::string& folder) {
  // Each folder of the path in turn, the existing ones left as they are.
  for (std::size_t end = folder.find('/', 1); ; end = folder.find('/', end + 1)) {
    const std::string part = folder.substr(0, end);
    if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      throw Failure(failure_number::kFileAccess,
                    "Não foi possível criar a pasta " + part + ": " + std::strerror(errno));
    }
    if (end == std::string::npos) break;
  }
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    throw Failure(failure_number::kPathNotFound, "Pasta não encontrada: " + folder);
  }
  const std::string others = path_safety::ChangeableByOthers(folder);
  if (!others.empty()) {
    throw Failure(failure_number::kFileAccess, "Outros usuários podem alterar " + others +
                                                   ": o Vormeta não grava na pasta " + folder + ".");
  }
}

void LinkWhenMissing(const std::string& link, const std::string& target) {
  struct stat st {};
  if (lstat(link.c_str(), &st) == 0 || stat(target.c_str(), &st) != 0) return;
  if (symlink(target.c_str(), link.c_str()) != 0 && errno != EEXIST) {
    throw Failure(failure_number::kFileAccess, "Não foi possível criar o link " + link + ": " + std::strerror(errno));
  }
}

}  // namespace vormeta::user_folder
#endif
