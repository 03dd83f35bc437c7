#pragma once

#include <string>

namespace vormeta {

// The folder a run reads its dictionary from and writes into: VORMETA_HOME
// when set (without the separators it may end in); else, on POSIX systems, a folder of the user's own under the XDG
// data directory (~/.local/share/vormeta), the shared installation being
// read-only; else the platform's fixed folder.
std::string InstallDir();

// InstallDir(), made ready when it is the user's own folder and not
// VORMETA_HOME: made for the user alone with its scripts folder, and links
// to the installation's dictionary and update batch where it has none of
// its own. Fails, naming the folder, when it cannot be made or someone else
// can change it.
std::string PrepareInstallDir();

// A folder and a name joined by one separator, however many the folder ends in.
std::string JoinPath(const std::string& folder, const std::string& name);

// Where a comparison reads and writes.
struct RunFiles {
  std::string dictionary;
  std::string folder;    // holds the log, the analysis, the lock and the scripts folder
  std::string script;
  std::string log;
  std::string analysis;
  std::string report;    // the JSON report; empty when none is asked for

  // The files of a run that writes into folder.
  static RunFiles In(const std::string& folder, const std::string& dictionary);
};

// As the program has them: everything in the installation directory.
RunFiles InstallFiles(const std::string& install_dir = InstallDir());

}  // namespace vormeta
