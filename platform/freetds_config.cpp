#include "freetds_config.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

namespace vormeta::freetds {
namespace {

std::string Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(first, last - first + 1));
}

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

}  // namespace

std::string ConfigPath() {
  if (const char* named = std::getenv("FREETDSCONF"); named != nullptr && *named != '\0') return named;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    const std::string user = std::string(home) + "/.freetds.conf";
    if (Exists(user)) return user;
  }
  for (const char* system : {"/etc/freetds/freetds.conf", "/etc/freetds.conf", "/usr/local/etc/freetds.conf"}) {
    if (Exists(system)) return system;
  }
  return {};
}

std::vector<ServerSection> ReadServerSections(const std::string& path) {
  std::vector<ServerSection> sections;
  std::ifstream file(path);
  bool in_server = false;
  for (std::string raw; std::getline(file, raw);) {
    const std::string line = Trim(raw);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      const auto close = line.find(']');
      const std::string name = Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      in_server = !name.empty() && Lower(name) != "global";
      if (in_server) sections.push_back({name, {}});
      continue;
    }
    const auto equals = line.find('=');
    if (!in_server || equals == std::string::npos) continue;
    std::string key = Lower(Trim(line.substr(0, equals)));
    std::replace(key.begin(), key.end(), '_', ' ');
    if (key == "tds version") sections.back().tds_version = Trim(line.substr(equals + 1));
  }
  return sections;
}

bool SpeaksSqlServer(const ServerSection& section) {
  const std::string& v = section.tds_version;
  if (v.empty() || !std::isdigit(static_cast<unsigned char>(v.front()))) return true;
  return std::atof(v.c_str()) >= 7.0;
}

bool IsServerSection(std::string_view name) {
  const std::string path = ConfigPath();
  if (path.empty()) return false;
  const auto sections = ReadServerSections(path);
  const std::string wanted = Lower(name);
  return std::any_of(sections.begin(), sections.end(),
                     [&](const ServerSection& s) { return Lower(s.name) == wanted; });
}

}  // namespace vormeta::freetds
