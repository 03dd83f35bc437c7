#include "sql_server_connection.h"

// clang-format off
#include "windows_api.h"
#include <sql.h>
#include <sqlext.h>
// clang-format on

#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>

#include "failure.h"
#include "freetds_config.h"
#include "odbc_client.h"

namespace vormeta {
namespace {

constexpr std::string_view kDriverName = "SQL Server";

#ifndef _WIN32
// The library file of the driver registered as "SQL Server", from the driver
// manager's list; empty when it is not registered.
std::string DriverLibrary() {
  SQLHENV env = SQL_NULL_HANDLE;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return {};
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  std::string library;
  SQLCHAR name[256];
  SQLCHAR attributes[4096];
  SQLSMALLINT name_length = 0, attributes_length = 0;
  for (SQLUSMALLINT direction = SQL_FETCH_FIRST;
       SQL_SUCCEEDED(SQLDrivers(env, direction, name, sizeof name, &name_length, attributes, sizeof attributes,
                                &attributes_length));
       direction = SQL_FETCH_NEXT) {
    if (std::string_view(reinterpret_cast<const char*>(name)) != kDriverName) continue;
    // "key=value" pairs, each ended by a NUL.
    std::string_view list(reinterpret_cast<const char*>(attributes),
                          static_cast<std::size_t>(std::max<SQLSMALLINT>(attributes_length, 0)));
    for (std::size_t start = 0; start < list.size();) {
      const auto end = std::min(list.find('\0', start), list.size());
      const auto pair = list.substr(start, end - start);
      if (pair.starts_with("Driver=")) library = std::string(pair.substr(7));
      start = end + 1;
    }
    if (!library.empty()) break;
  }
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return library;
}

// The "major.minor" that FreeTDS writes into its library ("freetds v1.3.17").
std::optional<std::pair<int, int>> FreeTdsVersion(const std::string& library) {
  std::ifstream file(library, std::ios::binary);
  if (!file) return std::nullopt;
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  constexpr std::string_view kMark = "freetds v";
  const auto at = bytes.find(kMark);
  if (at == std::string::npos) return std::nullopt;
  const char* p = bytes.data() + at + kMark.size();
  const char* end = bytes.data() + bytes.size();
  int major = 0, minor = 0;
  auto [after_major, e1] = std::from_chars(p, end, major);
  if (e1 != std::errc() || after_major == end || *after_major != '.') return std::nullopt;
  auto [after_minor, e2] = std::from_chars(after_major + 1, end, minor);
  if (e2 != std::errc()) return std::nullopt;
  return std::pair{major, minor};
}

bool FindOutDoubledBraces() {
  const std::string library = DriverLibrary();
  if (const auto version = FreeTdsVersion(library)) return *version >= std::pair{1, 4};
  // A FreeTDS library we could not read is taken to be the packaged, older one.
  return library.find("tdsodbc") == std::string::npos;
}
#endif

void CheckCarried(std::string_view value, const char* what) {
  if (value.find(';') == std::string_view::npos || value.find('}') == std::string_view::npos) return;
  if (DriverUndoesDoubledBraces()) return;
  throw Failure(failure_number::kInvalidArgument,
                std::string(what) +
                    " contém \";\" e \"}\" ao mesmo tempo, e o driver ODBC \"SQL Server\" em uso (FreeTDS anterior "
                    "à versão 1.4) não consegue transmitir essa combinação. Nada foi enviado ao servidor.");
}

}  // namespace

bool DriverUndoesDoubledBraces() {
#ifdef _WIN32
  return true;
#else
  static const bool undoes = FindOutDoubledBraces();
  return undoes;
#endif
}

Secret SqlServerConnectionString(std::string_view server, std::string_view database, std::string_view uid,
                                 const Secret& password) {
  CheckCarried(server, "O nome do servidor");
  CheckCarried(database, "O nome do banco de dados");
  CheckCarried(uid, "O nome do usuário");
  CheckCarried(password.View(), "A senha");
#ifdef _WIN32
  const bool section = false;
#else
  const bool section = freetds::IsServerSection(server);
#endif
  const bool doubled = DriverUndoesDoubledBraces();
  Secret s;
  s.Append(section ? "Driver=SQL Server;Servername=" : "Driver=SQL Server;Server=");
  s.Append(odbc::AttributeValue(server, doubled));
  s.Append(";Database=");
  s.Append(odbc::AttributeValue(database, doubled));
  s.Append(";uid=");
  s.Append(odbc::AttributeValue(uid, doubled));
  s.Append(";pwd=");
  std::string value = odbc::AttributeValue(password.View(), doubled);
  s.Append(value);
  WipeText(value);
  s.Append(";");
  return s;
}

}  // namespace vormeta
