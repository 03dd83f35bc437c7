#pragma once

#include <memory>
#include <string>

#include "comparison_run.h"
#include "odbc_catalog.h"
#include "sql_server_connection.h"

namespace vormeta::testing {

// A comparison run over ODBC, into the installation folder in effect
// (VORMETA_HOME), as the program makes it but without the risk analysis.
inline RunSummary CompareOverOdbc(const std::string& server, const std::string& database, const std::string& password,
                                  const WaitLimits& limits = WaitLimitsInEffect(),
                                  const Cancellation* cancellation = nullptr) {
  const Secret secret{std::string(password)};
  return ComparisonRun(InstallFiles(), server, database, [&] {
    return std::make_unique<OdbcCatalog>(SqlServerConnectionString(server, database, "sa", secret), limits,
                                         cancellation);
  }, RunControl{limits, cancellation});
}

}  // namespace vormeta::testing
