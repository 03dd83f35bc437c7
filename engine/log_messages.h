#pragma once

#include "run_writers.h"
#include "table_plan.h"

namespace vormeta {

// Writes what the log says of a table's plan: the table missing or being
// processed, its extra columns, and each difference of its columns in the
// order found; a type the size rule does not know is named once a run.
void WriteMessages(const TablePlan& table, ComparisonLog& log);

}  // namespace vormeta
