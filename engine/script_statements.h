#pragma once

#include <string>

#include "run_writers.h"
#include "table_plan.h"

namespace vormeta {

// The statement a step of a table's plan writes, names quoted so that SQL
// Server reads back exactly the names meant. column is the step's column,
// nullptr for a table's own step.
std::string StatementText(const TablePlan& table, const ColumnPlan* column, const Step& step);

// Every statement of a table's plan, in script order.
void WriteStatements(const TablePlan& table, ScriptWriter& script);

}  // namespace vormeta
