#pragma once

#include <string>
#include <string_view>
#include <vector>

// The FreeTDS configuration in effect: the file named by FREETDSCONF, else
// ~/.freetds.conf, else the system's freetds.conf.
namespace vormeta::freetds {

struct ServerSection {
  std::string name;
  std::string tds_version;  // as written; empty when the section sets none
};

// Path of the configuration in effect; empty when there is none.
std::string ConfigPath();

// Every section but [global], in file order. A missing file has none.
std::vector<ServerSection> ReadServerSections(const std::string& path);

// True when the section's TDS version speaks SQL Server's protocol (7.0 and
// up, or left to FreeTDS to choose).
bool SpeaksSqlServer(const ServerSection& section);

// True when the name is a server section of the configuration in effect.
// FreeTDS compares section names without regard to case.
bool IsServerSection(std::string_view name);

}  // namespace vormeta::freetds
