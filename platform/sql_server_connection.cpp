#include "sql_server_connection.h"

#include "freetds_config.h"
#include "odbc_client.h"

namespace vormeta {

std::string SqlServerConnectionString(std::string_view server, std::string_view database, std::string_view uid,
                                      std::string_view password) {
#ifdef _WIN32
  const bool section = false;
#else
  const bool section = freetds::IsServerSection(server);
#endif
  std::string s = section ? "Driver=SQL Server;Servername=" : "Driver=SQL Server;Server=";
  s += odbc::AttributeValue(server);
  s += ";Database=";
  s += odbc::AttributeValue(database);
  s += ";uid=";
  s += odbc::AttributeValue(uid);
  s += ";pwd=";
  s += odbc::AttributeValue(password);
  s += ";";
  return s;
}

}  // namespace vormeta
