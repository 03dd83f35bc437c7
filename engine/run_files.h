#pragma once

#include <string>

namespace vormeta {

// The installation directory: VORMETA_HOME when set (without the separators
// it may end in), else the platform's fixed folder.
std::string InstallDir();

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
