#pragma once

#include <string>
#include <string_view>

#include "secret.h"

namespace vormeta {

// "Driver=SQL Server;Server=<server>;Database=<database>;uid=<uid>;pwd=<pwd>;"
// with each value written as a connection-string attribute value. Where the
// server name is a section of the FreeTDS configuration, "Servername=" takes
// the place of "Server=", since FreeTDS resolves sections only through it.
// A value that the driver cannot carry (one holding both ";" and "}" for a
// FreeTDS older than 1.4) fails here, before anything is sent.
Secret SqlServerConnectionString(std::string_view server, std::string_view database, std::string_view uid,
                                 const Secret& password);

// True when the driver named "SQL Server" reads "}}" inside braces as one
// "}", as ODBC says: every driver but FreeTDS before 1.4.
bool DriverUndoesDoubledBraces();

}  // namespace vormeta
