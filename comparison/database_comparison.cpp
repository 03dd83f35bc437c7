#include "database_comparison.h"

#include "json_report.h"
#include "odbc_catalog.h"
#include "sql_server_connection.h"

namespace vormeta {

ComparisonOutcome CompareDatabase(const ComparisonRequest& request) {
  // One connection serves the run and its analysis.
  OdbcCatalog* catalog = nullptr;
  analysis::RiskAnalysis risks(request.files, request.server, request.database, request.analyse_data,
                               [&catalog]() -> OdbcCatalog& { return *catalog; }, request.progress);
  JsonReport report(request.files.report, request.server, request.database, request.files.dictionary);
  RunObservers observers;
  observers.Add(risks);
  observers.Add(report);
  ComparisonOutcome outcome{request.files, {}, false, {}, std::nullopt};
  try {
    const CatalogOpener open_catalog = [&] {
      auto opened = std::make_unique<OdbcCatalog>(
          SqlServerConnectionString(request.server, request.database, "sa", *request.password), request.limits,
          request.cancellation);
      catalog = opened.get();
      return opened;
    };
    outcome.summary = ComparisonRun(request.files, request.server, request.database, open_catalog,
                                    RunControl{request.limits, request.cancellation, request.progress, &observers});
    outcome.files_written = true;
  } catch (const Failure& failure) {
    outcome.failure = failure;
    report.SetFailure(failure);
  } catch (const std::exception& error) {
    outcome.failure = Failure(-1, error.what());
    report.SetFailure(*outcome.failure);
  }
  outcome.risks = risks.Report();
  // The script and the log are whole, but a run without its analysis is not
  // one whose result can be trusted: it fails, and its report says why.
  if (!outcome.failure && outcome.risks.file_failure) {
    outcome.failure = outcome.risks.file_failure;
    report.SetFailure(*outcome.failure);
  }
  try {
    report.Finish();
  } catch (const Failure& failure) {
    if (!outcome.failure) outcome.failure = failure;
  }
  return outcome;
}

}  // namespace vormeta
