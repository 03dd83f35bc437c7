#pragma once

#include <string>
#include <string_view>

namespace vormeta {

// "Driver=SQL Server;Server=<server>;Database=<database>;uid=<uid>;pwd=<pwd>;"
// with each value written as a connection-string attribute value. Where the
// server name is a section of the FreeTDS configuration, "Servername=" takes
// the place of "Server=", since FreeTDS resolves sections only through it.
std::string SqlServerConnectionString(std::string_view server, std::string_view database, std::string_view uid,
                                      std::string_view password);

}  // namespace vormeta
